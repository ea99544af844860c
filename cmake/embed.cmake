# Turns the file INPUT into a C++ source OUTPUT that defines brenmar::icon_png_data/size.
file(READ ${INPUT} hex HEX)
string(LENGTH "${hex}" hex_len)
math(EXPR size "${hex_len} / 2")
string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
string(REGEX REPLACE "(0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,0x..,)" "\\1\n" bytes "${bytes}")
file(WRITE ${OUTPUT} "#include <cstddef>\nnamespace brenmar {\nextern const unsigned char icon_png_data[];\nextern const std::size_t icon_png_size;\nconst unsigned char icon_png_data[] = {\n${bytes}\n};\nconst std::size_t icon_png_size = ${size};\n}\n")
