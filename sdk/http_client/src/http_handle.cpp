// Wraps one libcurl easy handle as a transfer that a CHttpFrame runs on its loop thread. Init
// builds the easy handle and a heap-held shared_ptr to the object, which libcurl hands back to the
// callbacks as their context; the setters then add body, headers, files and CA sources. Queued
// records reach DealAsynOper, which adds the transfer to the frame's multi handle, removes it or
// frees it. Received data goes to a file or to memory, and the end is reported through
// FinishHttpReq, or through EndAtStop when the frame stops. state_ guards the order: 0 unused, 1
// in Init, 2 ready, 3 in Release, then 0 again.
#define CURL_DISABLE_DEPRECATION 1
#include "http_handle.h"

#include <sys/stat.h>

#include <cstring>
#include <vector>

#include "async_resolver/async_resolver_interface.h"
#include "base/path_util.h"
#include "http_frame.h"
#include "http_log.h"
#include "tls_settings.h"
#include "url_util.h"

namespace http_client {
namespace {

using async_resolver_interface::IAsyncResolverInterface;

// The context is a pointer to a heap-allocated shared_ptr, not to the object. The raw pointer
// taken from it stays valid as long as that shared_ptr exists, that is until Release deletes it.
CHttpHandle* FromContext(void* ctx) {
  return static_cast<std::shared_ptr<CHttpHandle>*>(ctx)->get();
}

// Asks the process resolver for host; "" when it is not cached (a lookup is then queued so
// the next transfer to it finds it).
std::string CachedAddress(const std::string& host) {
  // Passes no completion callback: this call wants only an answer that is there already, so Init
  // does not wait for DNS here.
  auto resolver = IAsyncResolverInterface::GetAsyncResolverInstance(3, nullptr);
  if (!resolver) return {};
  addrinfo hints{};
  hints.ai_flags = AI_ADDRCONFIG;
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  std::shared_ptr<addrinfo> result;
  if (resolver->Resolve(host.c_str(), &hints, nullptr, nullptr, result, nullptr) != 0 || !result)
    return {};
  std::string ipv4, ipv6;
  IAsyncResolverInterface::Parse(result, ipv4, ipv6);
  // IPv4 wins when both families were found; the result is empty when Parse yields neither.
  return ipv4.empty() ? ipv6 : ipv4;
}

}  // namespace

std::shared_ptr<IHttpHandleInterface> IHttpHandleInterface::Create() {
  // Init and the callbacks call shared_from_this, which needs an object owned by a shared_ptr, so
  // handles have to be made this way and not on the stack.
  return std::make_shared<CHttpHandle>();
}

// While the handle is initialised, context_ holds a reference to it, so dropping the outside
// references does not bring the destructor here; Release has to break that cycle first.
CHttpHandle::~CHttpHandle() { Release(); }

// Returns a copy taken under the lock, so the frame stays alive for the caller even if another
// thread binds a different one meanwhile.
std::shared_ptr<CHttpFrame> CHttpHandle::frame() {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  return frame_;
}

void CHttpHandle::BindFrame(std::shared_ptr<CHttpFrame> frame) {
  std::lock_guard<std::mutex> lock(frame_mutex_);
  frame_ = std::move(frame);
}

// ---- Init --------------------------------------------------------------------------------------

int CHttpHandle::Init(const char* url, const char* requestSeq, int method,
                      std::shared_ptr<IHttpHandleNotic> notice, int connectTimeoutMs,
                      int timeoutMs, void* user) {
  if (url == nullptr) return -1;
  int expected = 0;
  // The swap from 0 to 1 lets one caller in. A second Init, whether concurrent or on a ready
  // handle, gets -1 and leaves the existing easy handle alone.
  if (!state_.compare_exchange_strong(expected, 1)) return -1;
  if (method == kHttpWebSocket) {
    HTTP_LOG(kLogError, "websocket transfer of [%s] unsupported: libcurl built without ws/wss",
             RedactUrl(url).c_str());
    state_.store(0);
    return -1;
  }
  easy_ = curl_easy_init();
  if (easy_ == nullptr) {
    state_.store(0);
    return -1;
  }
  // This self-reference keeps the object alive while libcurl holds its address, also after the
  // application has let go of the handle. It is given to libcurl below as private, write and read
  // data, so its address must not change before Release.
  context_ = new std::shared_ptr<CHttpHandle>(shared_from_this());

  // Common exit for a failed step. The easy handle goes before the resolve list, because libcurl
  // keeps only a pointer to that list. Going back to state 0 allows another Init on the same
  // object.
  auto fail = [this]() {
    curl_easy_cleanup(easy_);
    easy_ = nullptr;
    curl_slist_free_all(resolve_);
    resolve_ = nullptr;
    delete context_;  // not the last reference: the caller holds one
    context_ = nullptr;
    state_.store(0);
    return -1;
  };

  // libcurl copies string options such as the URL, so the caller's buffer need not outlive Init.
  CURLcode rc = curl_easy_setopt(easy_, CURLOPT_URL, url);
  if (rc != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_URL[%s] failed", rc, curl_easy_strerror(rc),
             RedactUrl(url).c_str());
    return fail();
  }

  UrlParts parts;
  bool literal = false;
  if (SplitUrl(url, parts)) {
    // Brackets mark an IPv6 literal in a URL, which SplitUrl reports itself; the two resolver
    // checks look at the host text.
    literal = parts.ipv6_literal || IAsyncResolverInterface::IsIpv4Literal(parts.host.c_str()) ||
              IAsyncResolverInterface::IsIpv6Literal(parts.host.c_str());
    // Literal addresses need no lookup; cached names skip libcurl's own.
    std::string address = literal ? std::string() : CachedAddress(parts.host);
    std::string entry = MakeResolveEntry(parts.host, parts.port, address);
    // Without an entry or a port no CURLOPT_RESOLVE is set and libcurl looks the name up itself. A
    // URL that SplitUrl rejects is not an error here either: only this shortcut is skipped.
    if (!entry.empty() && !parts.port.empty()) {
      // libcurl does not copy this list, so it is kept in resolve_ and freed after the easy
      // handle.
      resolve_ = curl_slist_append(resolve_, entry.c_str());
      rc = curl_easy_setopt(easy_, CURLOPT_RESOLVE, resolve_);
      if (rc != CURLE_OK) {
        HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_RESOLVE[%s] failed", rc,
                 curl_easy_strerror(rc), entry.c_str());
        return fail();
      }
    }
  }

  struct Opt { CURLoption opt; long value; const char* text; bool with_value; };
  // NOSIGNAL keeps libcurl from using signals for timeouts, which matters in a process with
  // several threads. In libcurl a total timeout of 0 means no limit, while a connect timeout of 0
  // selects its built-in default.
  const Opt opts[] = {
      {CURLOPT_NOSIGNAL, 1, "curl set CURLOPT_NOSIGNAL[%d] failed", true},
      {CURLOPT_TIMEOUT_MS, timeoutMs, "curl set CURLOPT_TIMEOUT_MS[%d] failed", true},
      {CURLOPT_CONNECTTIMEOUT_MS, connectTimeoutMs, "curl set CURLOPT_CONNECTTIMEOUT_MS[%d] failed", true},
  };
  for (const auto& o : opts) {
    if ((rc = curl_easy_setopt(easy_, o.opt, o.value)) != CURLE_OK) {
      char text[128];
      snprintf(text, sizeof(text), o.text, static_cast<int>(o.value));
      HTTP_LOG(kLogError, "err[%d:%s]%s", rc, curl_easy_strerror(rc), text);
      return fail();
    }
  }
  // The private pointer is how FinishHttpReq gets from a finished easy handle back to this object.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_PRIVATE, context_)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_PRIVATE failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &CHttpHandle::WriteCb)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_WRITEFUNCTION failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_WRITEDATA, context_)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_WRITEDATA failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_READDATA, context_)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_READDATA failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  // Asks for HTTP/2 over TLS only, agreed through ALPN; plain http URLs stay on HTTP/1.1.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_2TLS))) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_HTTP_VERSION failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_ENABLE_ALPN, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_ENABLE_ALPN failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_ENABLE_NPN, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_ENABLE_NPN failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  // Sets only the upper limit of the TLS version; the lower one stays at libcurl's default.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_MAX_TLSv1_3))) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSLVERSION failed", rc, curl_easy_strerror(rc));
    return fail();
  }
  // Called without extra sources, so checking is on from the start, and a later SetSslVerify can
  // add a CA file or folder.
  if (ApplyTlsDefaults() != 0) return fail();
  if (method == kHttpGet && (rc = curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_HTTPGET[%d] failed", rc, curl_easy_strerror(rc), 1);
    return fail();
  }
  if (method == kHttpPost && (rc = curl_easy_setopt(easy_, CURLOPT_POST, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_POST[%d] failed", rc, curl_easy_strerror(rc), 1);
    return fail();
  }
  if (method == kHttpUpload && (rc = curl_easy_setopt(easy_, CURLOPT_UPLOAD, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_UPLOAD[%d] failed", rc, curl_easy_strerror(rc), 1);
    return fail();
  }

  // The members are filled only after the last option succeeded, so a failed Init leaves no notice
  // or user pointer behind.
  request_seq_ = requestSeq != nullptr ? requestSeq : "";
  url_ = url;
  method_ = method;
  notice_ = std::move(notice);
  user_ = user;
  // Must come last: the setters test for state 2, and one that reads it also sees the members
  // written above, even on another thread.
  state_.exchange(2);
  return 0;
}

namespace {

// Appends to out rather than replacing it, which lets the caller join several files in one string.
// A read error gives false but may leave part of the file in out. The "e" flag closes the
// descriptor on exec, so child processes do not inherit it.
bool ReadWholeFile(const std::string& path, std::string& out) {
  FILE* f = fopen(path.c_str(), "rbe");
  if (f == nullptr) return false;
  char buf[8192];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) out.append(buf, n);
  bool ok = ferror(f) == 0;
  fclose(f);
  return ok;
}

}  // namespace

// Certificate checking on: peer and host name, against the system CAs (libcurl's default bundle
// and folder), the process CA file when the host has set one, and the transfer's own CA file or
// folder when given. Every source is added to the others, never put in their place: libcurl takes
// one CA file, so several files go in as one PEM text, and folders as a ':'-separated list.
int CHttpHandle::ApplyTlsDefaults(const char* extraFile, const char* extraDir) {
  CURLcode rc;
  if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_VERIFYPEER[%d] failed", rc, curl_easy_strerror(rc), 1);
    return -1;
  }
  // 2 makes libcurl require that the certificate names the host in the URL; the peer check above
  // covers only the chain to a trusted CA.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_VERIFYHOST[%d] failed", rc, curl_easy_strerror(rc), 2);
    return -1;
  }
  const char* defaultFile = nullptr;
  const char* defaultDir = nullptr;
  // The results are not checked: if libcurl cannot answer, the pointers stay null and that default
  // counts as absent.
  curl_easy_getinfo(easy_, CURLINFO_CAINFO, &defaultFile);
  curl_easy_getinfo(easy_, CURLINFO_CAPATH, &defaultDir);
  bool haveDefaultDir = defaultDir != nullptr && *defaultDir != '\0';

  std::vector<std::string> files;
  // Example: with default file D, no default folder, process file P and extra file E, the list
  // becomes D, P, E and is joined below. With a default folder and only P it holds one entry, set
  // as CAINFO, while the system CAs come from the folder. An empty list leaves libcurl's own file
  // setting as it is.
  std::string processFile = TlsCaFile();
  if (!processFile.empty()) files.push_back(processFile);
  if (extraFile != nullptr) files.push_back(extraFile);
  // Without a default folder the system CAs live only in the default file: keep it beside ours.
  if (!files.empty() && !haveDefaultDir && defaultFile != nullptr && *defaultFile != '\0')
    files.insert(files.begin(), defaultFile);
  if (files.size() == 1) {
    if ((rc = curl_easy_setopt(easy_, CURLOPT_CAINFO, files[0].c_str())) != CURLE_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_CAINFO[%s] failed", rc, curl_easy_strerror(rc), files[0].c_str());
      return -1;
    }
  } else if (files.size() > 1) {
    std::string pem;
    for (const auto& f : files) {
      if (!ReadWholeFile(f, pem)) {
        HTTP_LOG(kLogError, "CA file[%s] cannot be read", f.c_str());
        return -1;
      }
      // A file may end without a newline; this keeps its END line from running into the next
      // file's BEGIN line, which would spoil both certificates.
      pem += "\n";
    }
    // CURL_BLOB_COPY makes libcurl take its own copy, needed because pem is gone when this block
    // ends.
    curl_blob blob{pem.data(), pem.size(), CURL_BLOB_COPY};
    if ((rc = curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob)) != CURLE_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_CAINFO_BLOB failed", rc, curl_easy_strerror(rc));
      return -1;
    }
  }
  if (extraDir != nullptr) {
    std::string dirs = extraDir;
    if (haveDefaultDir) {
      // The joined list is split at ':', so a folder with that character in its name would be
      // taken for two. Otherwise "/data/ca" and a default of "/etc/ssl/certs" become
      // "/data/ca:/etc/ssl/certs".
      if (dirs.find(':') != std::string::npos) {
        HTTP_LOG(kLogError, "CA folder[%s] cannot be added: its name holds ':'", extraDir);
        return -1;
      }
      dirs = dirs + ":" + defaultDir;
    }
    if ((rc = curl_easy_setopt(easy_, CURLOPT_CAPATH, dirs.c_str())) != CURLE_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_CAPATH[%s] failed", rc, curl_easy_strerror(rc), extraDir);
      return -1;
    }
  }
  return 0;
}

// ---- setters -----------------------------------------------------------------------------------

int CHttpHandle::SetPostFields(const char* body) {
  if (state_.load() != 2 || easy_ == nullptr || method_ != kHttpPost || body == nullptr) return -1;
  // CURLOPT_POSTFIELDS stores only the pointer, so the text has to live in the object until the
  // transfer is over. No size is set, so libcurl measures the body with strlen: it ends at the
  // first zero byte.
  post_body_ = body;
  CURLcode rc = curl_easy_setopt(easy_, CURLOPT_POSTFIELDS, post_body_.c_str());
  if (rc != CURLE_OK) {
    // The body may carry credentials: only its size is logged.
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_POSTFIELDS[%zu bytes] failed", rc,
             curl_easy_strerror(rc), post_body_.size());
    return -1;
  }
  return 0;
}

void CHttpHandle::SetOwner(std::shared_ptr<HttpReqParam> owner) { owner_ = std::move(owner); }

int CHttpHandle::SendWsData(std::shared_ptr<std::vector<char>> payload, int frameType,
                            size_t* sent) {
  // WebSocket transfers cannot be initialised with this libcurl (see Init), so no handle is
  // ever of the WebSocket method here.
  if (state_.load() != 2 || easy_ == nullptr || method_ != kHttpWebSocket || sent == nullptr)
    return -1;
  return -1;
}

int CHttpHandle::SetVerbose() {
  if (state_.load() != 2 || easy_ == nullptr) return -1;
  CURLcode rc;
  if ((rc = curl_easy_setopt(easy_, CURLOPT_VERBOSE, 1L)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_VERBOSE[%d] failed", rc, curl_easy_strerror(rc), 1);
    return -1;
  }
  // Sends the trace to DebugCb, which shortens it, instead of libcurl's default output to stderr.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_DEBUGFUNCTION, &CHttpHandle::DebugCb)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_DEBUGFUNCTION failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_DEBUGDATA, context_)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_DEBUGDATA failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  return 0;
}

int CHttpHandle::SetOutputFile(const char* path) {
  if (state_.load() != 2 || path == nullptr) return -1;
  // The earlier file is closed and forgotten before the new one is opened. If opening fails,
  // output_ stays null and WriteCb collects the body in memory instead.
  if (output_ != nullptr) {
    fclose(output_);
    output_ = nullptr;
  }
  // Mode "wb" empties an existing file at once, before any transfer has begun.
  output_ = base::CPathUtil::OpenFile(path, "wb", -1);
  if (output_ == nullptr) {
    HTTP_LOG(kLogError, "Open file[%s] failed", path);
    output_path_.clear();
    return -1;
  }
  output_path_ = path;
  return 0;
}

int CHttpHandle::SetProgress(bool on) {
  if (state_.load() != 2 || easy_ == nullptr) return -1;
  CURLcode rc;
  // The option is phrased the other way round: NOPROGRESS must be 0 for progress calls to arrive,
  // so on=true gives 0 and on=false gives 1.
  long value = on ? 0L : 1L;
  if ((rc = curl_easy_setopt(easy_, CURLOPT_NOPROGRESS, value)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_NOPROGRESS[%d] failed", rc, curl_easy_strerror(rc), static_cast<int>(value));
    return -1;
  }
  if (!on) return 0;
  if ((rc = curl_easy_setopt(easy_, CURLOPT_XFERINFOFUNCTION, &CHttpHandle::XferInfoCb)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_PROGRESSFUNCTION[%d] failed", rc, curl_easy_strerror(rc), 0);
    return -1;
  }
  if ((rc = curl_easy_setopt(easy_, CURLOPT_XFERINFODATA, context_)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_PROGRESSDATA[%d] failed", rc, curl_easy_strerror(rc), 0);
    return -1;
  }
  return 0;
}

int CHttpHandle::SetSslVerify(const char* caPath) {
  if (state_.load() != 2 || easy_ == nullptr) return -1;
  CURLcode rc;
  // A null path asks to switch checking off. Unless the host has allowed that, the defaults are
  // applied again and their result is returned, so 0 does not tell the caller that checking is
  // off.
  if (caPath == nullptr) {
    if (!InsecureTlsAllowed()) {
      // Switching checking off needs the host's explicit AllowInsecureTls(true).
      HTTP_LOG(kLogInfo, "certificate checking stays on: insecure TLS is not allowed");
      return ApplyTlsDefaults();
    }
    HTTP_LOG(kLogWarning, "certificate checking off for [%s]", RedactUrl(url_).c_str());
    if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 0L)) != CURLE_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_VERIFYPEER[%d] failed", rc, curl_easy_strerror(rc), 0);
      return -1;
    }
    if ((rc = curl_easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 0L)) != CURLE_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_SSL_VERIFYHOST[%d] failed", rc, curl_easy_strerror(rc), 0);
      return -1;
    }
    return 0;
  }
  // A folder of hashed certificates is added to the CA folders, a file to the CA files.
  struct stat st {};
  // A path that stat cannot read counts as a file, so a wrong path takes the CA file route in
  // ApplyTlsDefaults.
  bool folder = stat(caPath, &st) == 0 && S_ISDIR(st.st_mode);
  return ApplyTlsDefaults(folder ? nullptr : caPath, folder ? caPath : nullptr);
}

int CHttpHandle::SetHeaders(const std::list<std::string>& lines) {
  if (state_.load() != 2 || easy_ == nullptr) return -1;
  header_texts_ = lines;
  for (const auto& line : lines) {
    // curl_slist_append copies the text and returns null when it fails, leaving the old list
    // intact. Assigning its result straight to headers_ would lose the lines collected so far.
    curl_slist* next = curl_slist_append(headers_, line.c_str());
    if (next != nullptr) headers_ = next;
  }
  // An empty list on a handle that has no headers yet is refused with -1.
  if (headers_ == nullptr) return -1;
  CURLcode rc = curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
  if (rc != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_HTTPHEADER failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  return 0;
}

int CHttpHandle::SetUploadData(int64_t size) {
  if (state_.load() != 2 || easy_ == nullptr || method_ != kHttpUpload) return -1;
  CURLcode rc;
  // The data pointer for ReadCb was set in Init, so only the function is set here.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_READFUNCTION, &CHttpHandle::ReadCb)) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_READFUNCTION failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  // A size of -1 tells libcurl that the length is unknown.
  if ((rc = curl_easy_setopt(easy_, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(size))) != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl set CURLOPT_INFILESIZE_LARGE failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  return 0;
}

int CHttpHandle::GetResponseCode() {
  if (easy_ == nullptr) return -1;
  // Stays 0 while no response has arrived, so 0 is a valid result here and differs from -1, which
  // means the handle has no easy handle or the query failed.
  long code = 0;
  CURLcode rc = curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &code);
  if (rc != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_easy_getinfo CURLINFO_RESPONSE_CODE failed", rc, curl_easy_strerror(rc));
    return -1;
  }
  return static_cast<int>(code);
}

// ---- Stop --------------------------------------------------------------------------------------

int CHttpHandle::Stop() {
  // Ends a running transfer of whatever method without freeing it: the handle stays in state 2 and
  // can be added again or deleted. This path makes no OnHttpFinish call.
  if (state_.load() != 2) return -1;
  auto f = frame();
  if (!f || !f->IsRunning()) {
    HTTP_LOG(kLogError, "Can not stop http req now");
    return -1;
  }
  HTTP_LOG(kLogInfo, "disconnect web socket");
  // The multi handle may be touched only on the loop thread. From another thread a record is
  // queued and DealAsynOper does the removal later, so 0 then means queued, not stopped.
  if (!f->IsLoopThread()) {
    return f->PushAsynOper(std::make_shared<AsynHttpReq>(HttpStop, shared_from_this(), nullptr, nullptr),
                           "Can not stop http req now");
  }
  return RemoveFromMulti(*f, "DelHttpReq");
}

// On failure (for example a call from inside one of libcurl's own callbacks) the transfer stays
// in the multi handle and stays known as running there, so a later delete can remove it.
int CHttpHandle::RemoveFromMulti(CHttpFrame& frame, const char* what) {
  // A transfer that is in no multi handle counts as removed, so repeated stops and deletes succeed
  // without effect.
  if (in_multi_ == nullptr || easy_ == nullptr) return 0;
  // Works on the frame the transfer was added to, as noted in in_multi_, since an easy handle can
  // be removed only from the multi handle that holds it.
  CHttpFrame* owner = in_multi_;
  if (owner->multi() != nullptr) {
    CURLMcode mc = curl_multi_remove_handle(owner->multi(), easy_);
    if (mc != CURLM_OK) {
      HTTP_LOG(kLogError, "err[%d:%s]curl_multi_remove_handle failed while %s", mc,
               curl_multi_strerror(mc), what);
      return -1;
    }
  }
  // Cleared only after libcurl has let go. FinishHttpReq ignores a handle without in_multi_, and
  // HttpAdd accepts it again.
  in_multi_ = nullptr;
  owner->TrackTransfer(this, false);
  return 0;
}

// ---- loop-thread operations --------------------------------------------------------------------

int CHttpHandle::DealAsynOper(const std::shared_ptr<AsynOperReq>& req,
                              const std::shared_ptr<CHttpFrame>& frame) {
  auto* r = static_cast<AsynHttpReq*>(req.get());
  // Keeps the object alive to the end of this call, since Release in the delete case drops the
  // reference held by context_.
  auto self = shared_from_this();
  switch (req->type) {
    case HttpAdd: {
      int result = 0;
      // Adding needs a ready handle that is not running yet: one easy handle can be in one multi
      // handle at a time.
      if (state_.load() != 2 || easy_ == nullptr || in_multi_ != nullptr || frame->multi() == nullptr) {
        HTTP_LOG(kLogError, "http handle[%p] cannot be added: not initialised or already running",
                 static_cast<void*>(this));
        result = -1;
      } else {
        if (frame->share()) {
          curl_easy_setopt(easy_, CURLOPT_SHARE, frame->share()->get());
          // The transfer's own reference keeps the share alive until Release has cleaned up the
          // easy handle, even if the frame is gone by then.
          share_ = frame->share();
          // These limits apply only with a share, where connections and names outlast one
          // transfer: connections are reused for at most 300 s after creation, keepalive probes
          // start after 30 s of silence and repeat every 30 s, and looked-up names are kept for
          // 1800 s.
          curl_easy_setopt(easy_, CURLOPT_MAXLIFETIME_CONN, 300L);
          curl_easy_setopt(easy_, CURLOPT_TCP_KEEPALIVE, 1L);
          curl_easy_setopt(easy_, CURLOPT_TCP_KEEPIDLE, 30L);
          curl_easy_setopt(easy_, CURLOPT_TCP_KEEPINTVL, 30L);
          curl_easy_setopt(easy_, CURLOPT_DNS_CACHE_TIMEOUT, 1800L);
        }
        CURLMcode mc = curl_multi_add_handle(frame->multi(), easy_);
        if (mc != CURLM_OK) {
          HTTP_LOG(kLogError, "err[%d:%s]curl_multi_add_handle failed while AddHttpReq", mc,
                   curl_multi_strerror(mc));
          result = -1;
        } else {
          in_multi_ = frame.get();
          // Clears the mark of an earlier run; otherwise FinishHttpReq would swallow the end of
          // this one.
          ended_at_stop_ = false;
          frame->TrackTransfer(this, true);
        }
      }
      if (r->done) r->done(self, r->user, result);
      return result;
    }
    case HttpDel: {
      int result = RemoveFromMulti(*frame, "DelHttpReq");
      // Runs before Release, so the callback can still ask for the response code.
      if (r->done) r->done(self, r->user, result);
      // libcurl still runs it (the removal was refused): freeing it now would pull the easy
      // handle from under libcurl; the handle stays initialised for a later delete.
      if (result == 0) Release();
      return result;
    }
    case HttpStop:
      return RemoveFromMulti(*frame, "DelHttpReq");
    case WsSend:
      return 0;
    default:
      return -1;
  }
}

bool CHttpHandle::CancelAsynOper(const std::shared_ptr<AsynOperReq>& req) {
  // Handles a record that will not be carried out. A pending add is reported to its caller as
  // failed with -1; for other types false tells the caller that nothing was done here.
  if (req->type != HttpAdd) return false;
  auto* r = static_cast<AsynHttpReq*>(req.get());
  if (r->done) r->done(shared_from_this(), r->user, -1);
  return true;
}

void CHttpHandle::FinishHttpReq(CHttpFrame& frame, CURL* easy, CURLcode result) {
  char* url = nullptr;
  CURLcode rc = curl_easy_getinfo(easy, CURLINFO_EFFECTIVE_URL, &url);
  if (rc != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_easy_getinfo CURLINFO_EFFECTIVE_URL failed while FinishHttpReq",
             rc, curl_easy_strerror(rc));
  } else {
    HTTP_LOG(result == CURLE_OK ? kLogDebug : kLogError, "%s DONE result[%d:%s]",
             RedactUrl(url != nullptr ? url : "").c_str(), result, curl_easy_strerror(result));
  }
  void* ctx = nullptr;
  rc = curl_easy_getinfo(easy, CURLINFO_PRIVATE, &ctx);
  if (rc != CURLE_OK) {
    HTTP_LOG(kLogError, "err[%d:%s]curl_easy_getinfo CURLINFO_PRIVATE failed while FinishHttpReq",
             rc, curl_easy_strerror(rc));
    return;
  }
  if (ctx == nullptr) return;
  // A copy, not a reference: the notice may delete the handle, and Release then frees the
  // shared_ptr that ctx points to.
  std::shared_ptr<CHttpHandle> handle = *static_cast<std::shared_ptr<CHttpHandle>*>(ctx);
  // Already taken out by a stop or delete, so a late completion message is dropped without a
  // second report.
  if (handle->in_multi_ == nullptr) return;
  // Done before the notice is called, so that OnHttpFinish finds the transfer no longer running
  // and may delete it or add it again.
  handle->in_multi_ = nullptr;
  frame.TrackTransfer(handle.get(), false);
  // Already reported: ended by the frame's stop while libcurl would not let go of it.
  if (handle->ended_at_stop_) return;
  // Pushes buffered bytes out first, so a notice that opens the file by its path sees the whole
  // body.
  if (handle->output_ != nullptr) fflush(handle->output_);
  if (handle->notice_) {
    handle->notice_->OnHttpFinish(handle, result == CURLE_OK ? kHttpFinishOk : kHttpFinishFailed,
                                  handle->user_);
  }
}

void CHttpHandle::EndAtStop(CHttpFrame& frame) {
  auto self = shared_from_this();
  // If libcurl refuses the removal, the transfer may still complete later; the flag makes
  // FinishHttpReq skip that completion, as the failure is reported below already.
  if (RemoveFromMulti(frame, "Stop") != 0) ended_at_stop_ = true;
  HTTP_LOG(kLogError, "%s DONE result[-2:ended by the frame's stop]", RedactUrl(url_).c_str());
  if (notice_) notice_->OnHttpFinish(self, kHttpFinishFailed, user_);
}

void CHttpHandle::Release() {
  int expected = 2;
  // Only a ready handle is freed, and only by the caller that wins the swap to 3. State 3 turns
  // away the setters, which need 2, and Init, which needs 0. The transfer must be out of the multi
  // handle by now; the delete case makes sure of that through RemoveFromMulti.
  if (!state_.compare_exchange_strong(expected, 3)) return;
  curl_slist_free_all(headers_);
  headers_ = nullptr;
  if (easy_ != nullptr) {
    curl_easy_cleanup(easy_);  // detaches from the share, which is still held below
    easy_ = nullptr;
  }
  curl_slist_free_all(resolve_);
  resolve_ = nullptr;
  share_.reset();
  if (output_ != nullptr) {
    fclose(output_);
    output_ = nullptr;
  }
  notice_.reset();
  // Moved to a local because deleting it may destroy this object, and with it the member.
  std::shared_ptr<CHttpHandle>* context = context_;
  context_ = nullptr;
  state_.store(0);
  delete context;  // may drop the last reference: nothing of this object is touched after it
}

// ---- libcurl callbacks (loop thread) -----------------------------------------------------------

size_t CHttpHandle::WriteCb(char* data, size_t size, size_t count, void* ctx) {
  CHttpHandle* self = FromContext(ctx);
  size_t bytes = size * count;
  if (self->output_ != nullptr) {
    // A short write (disk full, ...) aborts the transfer rather than losing data silently.
    if (fwrite(data, 1, bytes, self->output_) != bytes) {
      HTTP_LOG(kLogError, "write to file[%s] failed", self->output_path_.c_str());
      return 0;
    }
    return bytes;
  }
  // A reply without end must not take the process's memory with it: past the bound the transfer
  // fails (libcurl ends it when fewer bytes are taken than given).
  if (bytes > kMaxResponseBytes - self->response_.size()) {
    HTTP_LOG(kLogError, "%s response body over %zu bytes: transfer ended", RedactUrl(self->url_).c_str(),
             kMaxResponseBytes);
    return 0;
  }
  self->response_.append(data, bytes);
  return bytes;
}

size_t CHttpHandle::ReadCb(char* buffer, size_t size, size_t count, void* ctx) {
  CHttpHandle* self = FromContext(ctx);
  // 0 means end of data to libcurl, so an upload without a notice sends no body.
  if (!self->notice_) return 0;
  // The notice's result goes to libcurl unchanged, so it must not exceed size * count.
  return self->notice_->OnHttpRead(self->shared_from_this(), buffer, size, count, self->user_);
}

int CHttpHandle::XferInfoCb(void* ctx, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal,
                            curl_off_t ulnow) {
  CHttpHandle* self = FromContext(ctx);
  if (self->notice_) {
    self->notice_->OnHttpProgress(self->request_seq_.c_str(), self->url_.c_str(), dltotal, dlnow,
                                  ultotal, ulnow, self->user_);
  }
  // Any other plain value would make libcurl abort the transfer.
  return 0;
}

// Trace of a verbose transfer. Header values and bodies can hold keys, signatures and tokens:
// header lines are logged as name and size, data only as size.
int CHttpHandle::DebugCb(CURL*, curl_infotype kind, char* data, size_t size, void* ctx) {
  switch (kind) {
    case CURLINFO_TEXT: {
      std::string text(data, size);
      while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
      HTTP_LOG(kLogDebug, "[TEXT][%zu]%s", size, text.c_str());
      break;
    }
    case CURLINFO_HEADER_IN:
    case CURLINFO_HEADER_OUT: {
      const char* tag = kind == CURLINFO_HEADER_IN ? "HEADER_IN" : "HEADER_OUT";
      size_t pos = 0;
      // Outgoing headers arrive as one block, incoming ones line by line; the loop serves both.
      // For "A: b\r\nC: d\r\n", 12 bytes, the first newline is at index 5, so end is 6 and the
      // second pass covers 6 to 12. Both log lines show 12, the size of the block. Text without a
      // newline is taken up to size, which ends the loop.
      while (pos < size) {
        const char* nl = static_cast<const char*>(memchr(data + pos, '\n', size - pos));
        size_t end = nl != nullptr ? static_cast<size_t>(nl - data) + 1 : size;
        std::string line = RedactHeaderLine(data + pos, end - pos);
        if (!line.empty()) {
          if (kind == CURLINFO_HEADER_OUT) {
            HTTP_LOG(kLogDebug, "[%s][%zu] [%p] %s", tag, size, ctx, line.c_str());
          } else {
            HTTP_LOG(kLogDebug, "[%s][%zu]%s", tag, size, line.c_str());
          }
        }
        pos = end;
      }
      break;
    }
    case CURLINFO_DATA_IN:
      HTTP_LOG(kLogDebug, "[DATA_IN][%zu]", size);
      break;
    case CURLINFO_DATA_OUT:
      HTTP_LOG(kLogDebug, "[DATA_OUT][%zu]", size);
      break;
    case CURLINFO_SSL_DATA_IN:
      HTTP_LOG(kLogDebug, "[SSL_DATA_IN][%zu]", size);
      break;
    case CURLINFO_SSL_DATA_OUT:
      HTTP_LOG(kLogDebug, "[SSL_DATA_OUT][%zu]", size);
      break;
    default:
      break;
  }
  // libcurl requires 0 from a debug callback.
  return 0;
}

}  // namespace http_client
