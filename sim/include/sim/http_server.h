// HTTP/1.1 and HTTPS face of the local stand-in service, on cpp-httplib.
//
// One object is one listening socket on an ephemeral loopback port with a worker pool of its own.
// Routes are registered before Start(); fault switches and counters may be used at any time, from
// any thread. Faces of the service build on it by registering their routes:
//
//   sim::HttpServer server({.tls = true});
//   server.Post("/sdk/instance/x", [](const httplib::Request& req, httplib::Response& res) {...});
//   server.Start();
//   ... server.BaseUrl() ...
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "sim/test_ca.h"

namespace sim {

struct HttpServerOptions {
  std::string host = "127.0.0.1";  // a loopback address: "127.0.0.1" or "::1"
  bool tls = false;                // HTTPS with `credentials`
  TlsCredentials credentials;      // empty: the server certificate of TestCa::Shared()
};

// What the server does to a request before (or instead of) its route.
struct HttpFault {
  int status = 0;         // nonzero: answer with this status and an empty body, route not run
  int delay_ms = 0;       // wait this long first (cut short by Stop)
  int reply_delay_ms = 0;  // the route runs, then its answer waits this long (cut short by Stop):
                           // a request carried out whose reply comes after the client gave up
  bool drop = false;      // announce a 64-byte body, send none and close the connection
};

// One request as the server saw it.
// A request as seen by the server. LastRequest() records it before its body is read, so there
// `body` stays empty; handlers that keep their own records fill it.
struct HttpRecordedRequest {
  std::string method;
  std::string path;
  std::multimap<std::string, std::string> headers;
  std::string body;
};

class HttpServer {
 public:
  using Handler = httplib::Server::Handler;

  explicit HttpServer(HttpServerOptions options = {});
  ~HttpServer();
  HttpServer(const HttpServer&) = delete;
  HttpServer& operator=(const HttpServer&) = delete;

  // Binds an ephemeral port on the host and serves on a thread of its own; false on failure.
  bool Start();
  // Stops serving and joins the worker threads; delayed answers end early. Safe twice.
  void Stop();

  int Port() const { return port_; }
  const std::string& Host() const { return options_.host; }
  // "http://127.0.0.1:port", "https://[::1]:port", ...
  std::string BaseUrl() const;
  // The same with the name "localhost" (for host-name checks of the certificate).
  std::string LocalhostUrl() const;

  // Routes; register before Start().
  void Get(const std::string& pattern, Handler handler);
  void Post(const std::string& pattern, Handler handler);
  void Put(const std::string& pattern, Handler handler);
  void Delete(const std::string& pattern, Handler handler);
  httplib::Server& Raw() { return *server_; }

  // Fault for every path, and faults for one exact path (the latter win).
  void SetFault(const HttpFault& fault);
  void SetFault(const std::string& path, const HttpFault& fault);
  void ClearFaults();

  // Requests seen (also those answered by a fault), in total and for one exact path.
  uint64_t RequestCount() const;
  uint64_t RequestCount(const std::string& path) const;
  // The head of the last request seen (no body); empty record before the first.
  HttpRecordedRequest LastRequest() const;

 private:
  httplib::Server::HandlerResponse PreRoute(const httplib::Request& req, httplib::Response& res);
  void Wait(int delay_ms);

  HttpServerOptions options_;
  std::unique_ptr<httplib::Server> server_;
  std::thread thread_;
  int port_ = 0;
  std::atomic<bool> started_{false};

  mutable std::mutex mutex_;
  std::condition_variable stop_cv_;
  bool stopping_ = false;                        // guarded by mutex_
  HttpFault fault_;                              // guarded by mutex_
  std::map<std::string, HttpFault> path_faults_;  // guarded by mutex_
  uint64_t count_ = 0;                           // guarded by mutex_
  std::map<std::string, uint64_t> path_counts_;  // guarded by mutex_
  HttpRecordedRequest last_;                     // guarded by mutex_
};

}  // namespace sim
