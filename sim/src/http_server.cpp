#include "sim/http_server.h"

#include <openssl/pem.h>
#include <openssl/x509.h>

#include <strings.h>

#include <chrono>
#include <sstream>

namespace sim {
namespace {

constexpr int kDropBodyBytes = 64;

// The reply delay of the request this worker thread serves (its fault's, taken before its route).
thread_local int t_replyDelayMs = 0;

// Whether the request announces a body (a length above zero, or chunks).
bool HasUnreadBody(const httplib::Request& req) {
  if (req.has_header("Transfer-Encoding")) return true;
  const std::string length = req.get_header_value("Content-Length");
  return !length.empty() && length.find_first_not_of("0") != std::string::npos;
}

// cpp-httplib compresses a text answer with brotli whenever the client accepts it, at the
// encoder's slowest setting: a 1,000-phone list costs the stand-in about a second of processor
// before the first byte goes out, which no service spends on a dynamic answer. The stand-in
// offers the quick encodings only (gzip, deflate): the Accept-Encoding head is read without its
// brotli (and zstd) entries. The request object is cpp-httplib's own, not const; the recorded
// head keeps what the client sent.
void OfferQuickEncodingsOnly(const httplib::Request& req) {
  auto& headers = const_cast<httplib::Request&>(req).headers;
  for (auto it = headers.begin(); it != headers.end(); ++it) {
    if (strcasecmp(it->first.c_str(), "Accept-Encoding") != 0) continue;
    std::string kept, entry;
    std::istringstream entries(it->second);
    while (std::getline(entries, entry, ',')) {
      const size_t b = entry.find_first_not_of(" \t");
      if (b == std::string::npos) continue;
      entry = entry.substr(b);
      const std::string name = entry.substr(0, entry.find_first_of("; \t"));
      if (strcasecmp(name.c_str(), "br") == 0 || strcasecmp(name.c_str(), "zstd") == 0) continue;
      kept += (kept.empty() ? "" : ", ") + entry;
    }
    it->second = kept;
  }
}

std::unique_ptr<httplib::Server> MakeServer(const HttpServerOptions& options) {
  if (!options.tls) return std::make_unique<httplib::Server>();
  TlsCredentials creds = options.credentials;
  if (creds.cert_pem.empty()) {
    auto ca = TestCa::Shared();
    if (!ca) return nullptr;
    creds = ca->Server();
  }
  BIO* cert_bio = BIO_new_mem_buf(creds.cert_pem.data(), static_cast<int>(creds.cert_pem.size()));
  BIO* key_bio = BIO_new_mem_buf(creds.key_pem.data(), static_cast<int>(creds.key_pem.size()));
  X509* cert = cert_bio ? PEM_read_bio_X509(cert_bio, nullptr, nullptr, nullptr) : nullptr;
  EVP_PKEY* key = key_bio ? PEM_read_bio_PrivateKey(key_bio, nullptr, nullptr, nullptr) : nullptr;
  BIO_free(cert_bio);
  BIO_free(key_bio);
  std::unique_ptr<httplib::Server> server;
  if (cert && key) {
    // The SSL context takes its own references to both.
    auto ssl = std::make_unique<httplib::SSLServer>(cert, key);
    if (ssl->is_valid()) server = std::move(ssl);
  }
  X509_free(cert);
  EVP_PKEY_free(key);
  return server;
}

}  // namespace

HttpServer::HttpServer(HttpServerOptions options) : options_(std::move(options)) {
  server_ = MakeServer(options_);
  if (!server_) server_ = std::make_unique<httplib::Server>();  // Start() refuses it below
  // Idle keep-alive connections hold a worker; a short idle time keeps Stop() quick.
  server_->set_keep_alive_timeout(1);
  server_->set_keep_alive_max_count(100000);
  // Answers go out in two writes (head, body); without this Nagle holds the body back until the
  // client's delayed acknowledgement, about 40 ms per request.
  server_->set_tcp_nodelay(true);
  server_->set_pre_routing_handler(
      [this](const httplib::Request& req, httplib::Response& res) { return PreRoute(req, res); });
  // The worker thread that ran a request's pre-routing runs its route and this too.
  server_->set_post_routing_handler([this](const httplib::Request&, httplib::Response&) {
    const int wait = t_replyDelayMs;
    t_replyDelayMs = 0;
    if (wait > 0) Wait(wait);
  });
}

HttpServer::~HttpServer() { Stop(); }

bool HttpServer::Start() {
  if (started_.exchange(true)) return false;
  if (options_.tls && dynamic_cast<httplib::SSLServer*>(server_.get()) == nullptr) return false;
  port_ = server_->bind_to_any_port(options_.host);
  if (port_ <= 0) {
    port_ = 0;
    return false;
  }
  thread_ = std::thread([this] { server_->listen_after_bind(); });
  // The socket already listens (connections wait in its backlog); this only orders the start.
  for (int i = 0; i < 200 && !server_->is_running(); ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  return true;
}

void HttpServer::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  stop_cv_.notify_all();
  server_->stop();
  if (thread_.joinable()) thread_.join();
}

std::string HttpServer::BaseUrl() const {
  bool v6 = options_.host.find(':') != std::string::npos;
  std::string host = v6 ? "[" + options_.host + "]" : options_.host;
  return std::string(options_.tls ? "https://" : "http://") + host + ":" + std::to_string(port_);
}

std::string HttpServer::LocalhostUrl() const {
  return std::string(options_.tls ? "https://" : "http://") + "localhost:" + std::to_string(port_);
}

void HttpServer::Get(const std::string& pattern, Handler handler) {
  server_->Get(pattern, std::move(handler));
}
void HttpServer::Post(const std::string& pattern, Handler handler) {
  server_->Post(pattern, std::move(handler));
}
void HttpServer::Put(const std::string& pattern, Handler handler) {
  server_->Put(pattern, std::move(handler));
}
void HttpServer::Delete(const std::string& pattern, Handler handler) {
  server_->Delete(pattern, std::move(handler));
}

void HttpServer::SetFault(const HttpFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = fault;
}

void HttpServer::SetFault(const std::string& path, const HttpFault& fault) {
  std::lock_guard<std::mutex> lock(mutex_);
  path_faults_[path] = fault;
}

void HttpServer::ClearFaults() {
  std::lock_guard<std::mutex> lock(mutex_);
  fault_ = HttpFault{};
  path_faults_.clear();
}

uint64_t HttpServer::RequestCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return count_;
}

uint64_t HttpServer::RequestCount(const std::string& path) const {
  std::lock_guard<std::mutex> lock(mutex_);
  auto it = path_counts_.find(path);
  return it == path_counts_.end() ? 0 : it->second;
}

HttpRecordedRequest HttpServer::LastRequest() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return last_;
}

void HttpServer::Wait(int delay_ms) {
  std::unique_lock<std::mutex> lock(mutex_);
  stop_cv_.wait_for(lock, std::chrono::milliseconds(delay_ms), [this] { return stopping_; });
}

httplib::Server::HandlerResponse HttpServer::PreRoute(const httplib::Request& req,
                                                      httplib::Response& res) {
  HttpFault fault;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    ++path_counts_[req.path];
    last_ = HttpRecordedRequest{req.method, req.path, {req.headers.begin(), req.headers.end()}, {}};
    auto it = path_faults_.find(req.path);
    fault = it != path_faults_.end() ? it->second : fault_;
  }
  OfferQuickEncodingsOnly(req);
  // Taken with the request: clearing the faults meanwhile does not shorten its answer's wait.
  t_replyDelayMs = fault.reply_delay_ms;
  if (fault.delay_ms > 0) Wait(fault.delay_ms);
  if (fault.drop) {
    // Headers promise a body; the provider refuses, so the server closes the connection.
    res.set_content_provider(kDropBodyBytes, "application/octet-stream",
                             [](size_t, size_t, httplib::DataSink&) { return false; });
    return httplib::Server::HandlerResponse::Handled;
  }
  if (fault.status != 0) {
    res.status = fault.status;
    if (HasUnreadBody(req)) {
      // This hook runs before cpp-httplib reads the request body, and a handled request never
      // reads it: on a kept-alive connection the unread bytes would be taken for the next
      // request (answered 400, or even served). So the connection ends with this answer: the
      // head says so, and the empty body's provider refuses, which makes the server close it.
      res.set_header("Connection", "close");
      res.set_header("Content-Length", "0");
      res.set_content_provider("text/plain", [](size_t, httplib::DataSink&) { return false; });
    }
    return httplib::Server::HandlerResponse::Handled;
  }
  return httplib::Server::HandlerResponse::Unhandled;
}

}  // namespace sim
