#include "net/client.hpp"

#include <curl/curl.h>
#include <fmt/format.h>

#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace brenmar::net {

namespace {

using CurlEasy = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;

const char* env(const char* name) {
    const char* v = std::getenv(name);
    return v && *v ? v : nullptr;
}

struct Global {
    Global() {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
            std::fputs("src/net/mod: cannot initialise the HTTP client (TLS setup failed)\n", stderr);
            std::abort();
        }
    }
};

void global() { static Global g; }

InstallerError setopt_error(CURLcode code, const std::string& url) {
    return InstallerError(fmt::format("error building request for url ({}): [{}] {}", url, static_cast<int>(code),
                                      curl_easy_strerror(code)));
}

template <typename T> void set(CURL* h, CURLoption opt, T value, const std::string& url) {
    if (CURLcode c = curl_easy_setopt(h, opt, value); c != CURLE_OK) throw setopt_error(c, url);
}

void configure(CURL* h, const std::string& url, char* errbuf) {
    set(h, CURLOPT_ERRORBUFFER, errbuf, url);
    set(h, CURLOPT_URL, url.c_str(), url);
    set(h, CURLOPT_USERAGENT, "brenmar-installer/0.1.10", url);
    set(h, CURLOPT_FOLLOWLOCATION, 1L, url);
    set(h, CURLOPT_MAXREDIRS, 10L, url);
    set(h, CURLOPT_PROTOCOLS_STR, "http,https", url);
    set(h, CURLOPT_REDIR_PROTOCOLS_STR, "http,https", url);
    set(h, CURLOPT_MAXAGE_CONN, 90L, url);
    set(h, CURLOPT_NOSIGNAL, 1L, url);
    set(h, CURLOPT_SSL_VERIFYPEER, 1L, url);
    set(h, CURLOPT_SSL_VERIFYHOST, 2L, url);
    if (const char* f = env("SSL_CERT_FILE")) set(h, CURLOPT_CAINFO, f, url);
    if (const char* d = env("SSL_CERT_DIR")) set(h, CURLOPT_CAPATH, d, url);
    bool https = url.rfind("https:", 0) == 0 || url.rfind("HTTPS:", 0) == 0;
    const char* proxy = https ? env("https_proxy") : env("http_proxy");
    if (!proxy) proxy = https ? env("HTTPS_PROXY") : env("HTTP_PROXY");
    if (!proxy) proxy = env("all_proxy");
    if (!proxy) proxy = env("ALL_PROXY");
    set(h, CURLOPT_PROXY, proxy ? proxy : "", url);
    const char* no_proxy = env("no_proxy");
    if (!no_proxy) no_proxy = env("NO_PROXY");
    if (no_proxy) set(h, CURLOPT_NOPROXY, no_proxy, url);
}

InstallerError transfer_error(CURLcode code, const char* errbuf, const std::string& url) {
    std::string msg = fmt::format("error sending request for url ({}): [{}] {}", url, static_cast<int>(code),
                                  curl_easy_strerror(code));
    if (errbuf && *errbuf) msg += fmt::format(": {}", errbuf);
    return InstallerError(std::move(msg));
}

size_t append(char* data, size_t size, size_t n, void* user) {
    static_cast<std::string*>(user)->append(data, size * n);
    return size * n;
}

struct FileSink {
    int fd;
    int err = 0;
};

size_t write_fd(char* data, size_t size, size_t n, void* user) {
    auto* sink = static_cast<FileSink*>(user);
    size_t total = size * n, done = 0;
    while (done < total) {
        ssize_t w = ::write(sink->fd, data + done, total - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            sink->err = errno;
            return 0;
        }
        done += static_cast<size_t>(w);
    }
    return total;
}

// A fresh file beside path, created with the ordinary permissions (mode 0666 less the umask),
// which mkstemp's 0600 would not give.
int create_temp(const std::filesystem::path& path, std::string& name) {
    static std::atomic<unsigned> counter{0};
    std::string base = (path.has_parent_path() ? path.parent_path().string() + "/" : std::string()) + "." +
                       path.filename().string() + ".part-" + std::to_string(::getpid()) + "-";
    for (int attempt = 0;; ++attempt) {
        name = base + std::to_string(counter.fetch_add(1));
        int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0) return fd;
        if (errno != EEXIST || attempt > 100) throw io_error_errno("create", name, errno);
    }
}

CurlEasy make_easy(const std::string& url) {
    global();
    CurlEasy h(curl_easy_init(), &curl_easy_cleanup);
    if (!h) throw InstallerError(fmt::format("error building request for url ({}): out of memory", url));
    return h;
}

} // namespace

std::string fetch_body(const std::string& url) {
    auto h = make_easy(url);
    char errbuf[CURL_ERROR_SIZE] = {};
    std::string body;
    configure(h.get(), url, errbuf);
    set(h.get(), CURLOPT_WRITEFUNCTION, &append, url);
    set(h.get(), CURLOPT_WRITEDATA, static_cast<void*>(&body), url);
    if (CURLcode c = curl_easy_perform(h.get()); c != CURLE_OK) throw transfer_error(c, errbuf, url);
    return body;
}

nlohmann::ordered_json fetch_json(const std::string& url) {
    std::string body = fetch_body(url);
    try {
        return nlohmann::ordered_json::parse(body);
    } catch (const nlohmann::json::exception& e) {
        throw InstallerError(fmt::format("error decoding response body for url ({}): {}", url, e.what()));
    }
}

void download_file(const std::string& url, const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    fs::path parent = path.parent_path();
    if (!parent.empty()) {
        std::error_code ec;
        fs::create_directories(parent, ec);
        if (ec) throw io_error("create directory", parent, ec);
    }
    std::string tmpl;
    int fd = create_temp(path, tmpl);
    FileSink sink{fd};
    auto fail = [&](InstallerError e) {
        ::close(fd);
        ::unlink(tmpl.c_str());
        throw std::move(e);
    };
    auto h = make_easy(url);
    char errbuf[CURL_ERROR_SIZE] = {};
    try {
        configure(h.get(), url, errbuf);
        set(h.get(), CURLOPT_WRITEFUNCTION, &write_fd, url);
        set(h.get(), CURLOPT_WRITEDATA, static_cast<void*>(&sink), url);
    } catch (InstallerError& e) {
        fail(std::move(e));
    }
    CURLcode c = curl_easy_perform(h.get());
    if (sink.err) fail(io_error_errno("write", tmpl, sink.err));
    if (c != CURLE_OK) fail(transfer_error(c, errbuf, url));
    if (::close(fd) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw io_error_errno("write", tmpl, e);
    }
    if (::rename(tmpl.c_str(), path.c_str()) != 0) {
        int e = errno;
        ::unlink(tmpl.c_str());
        throw io_error_errno("rename", path, e);
    }
}

struct DownloadSet::Impl {
    std::vector<std::pair<std::string, std::filesystem::path>> pending;
    std::size_t next = 0;
};
DownloadSet::DownloadSet() : impl_(std::make_unique<Impl>()) {}
DownloadSet::~DownloadSet() = default;
void DownloadSet::add(const std::string& url, const std::filesystem::path& path) {
    impl_->pending.emplace_back(url, path);
}
// One at a time for now, in the order added.
std::optional<DownloadSet::Result> DownloadSet::next() {
    if (impl_->next >= impl_->pending.size()) return std::nullopt;
    std::size_t i = impl_->next++;
    auto& [url, path] = impl_->pending[i];
    Result r{i, path, std::nullopt};
    try {
        download_file(url, path);
    } catch (InstallerError& e) {
        r.error = std::move(e);
    }
    return r;
}

} // namespace brenmar::net
