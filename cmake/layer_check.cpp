// Links one layer of the program whole with only the layers below it (see CMakeLists.txt): it
// builds only while no layer calls into one above it. Never run.
int main() { return 0; }
