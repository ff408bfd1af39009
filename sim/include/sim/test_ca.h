// A throw-away certificate authority for the local stand-in service and the tests.
//
// Everything is generated in memory with OpenSSL when the object is made: an EC P-256 CA and a
// server certificate for "localhost", 127.0.0.1 and ::1 signed by it. Nothing is read from disk.
// Clients that should trust the sim point their CA setting at CaFile(); clients that should not
// (the "unverifiable certificate" cases) simply use their default trust store.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace sim {

// A certificate and its private key, both PEM.
struct TlsCredentials {
  std::string cert_pem;
  std::string key_pem;
};

class TestCa {
 public:
  // Makes a new CA and its default server certificate; null when OpenSSL fails.
  // Certificates are valid from one hour ago for seven days.
  static std::shared_ptr<TestCa> Create(const std::string& common_name = "sim test CA");

  // The process-wide CA shared by every face of one process (made on first use, thread-safe).
  static std::shared_ptr<TestCa> Shared();

  ~TestCa();
  TestCa(const TestCa&) = delete;
  TestCa& operator=(const TestCa&) = delete;

  // The CA certificate, PEM.
  const std::string& CaPem() const { return ca_.cert_pem; }

  // The server certificate (SAN: DNS localhost, IP 127.0.0.1, IP ::1) and its key.
  const TlsCredentials& Server() const { return server_; }

  // Issues another leaf certificate signed by this CA; empty credentials on failure.
  // dns_names and ip_addresses go into the subjectAltName (IP texts as inet_pton accepts them).
  TlsCredentials Issue(const std::string& common_name, const std::vector<std::string>& dns_names,
                       const std::vector<std::string>& ip_addresses) const;

  // Paths of ca.pem, server.pem and server.key written into a private temporary folder on first
  // call (removed with the object); empty text when the files cannot be written.
  std::string CaFile();
  std::string ServerCertFile();
  std::string ServerKeyFile();

 private:
  TestCa() = default;
  bool WriteFiles();

  TlsCredentials ca_;
  TlsCredentials server_;
  std::mutex files_mutex_;
  std::string dir_;  // guarded by files_mutex_; temporary folder of the files, empty until written
};

}  // namespace sim
