/*
 * Builds and takes apart wire messages for the tests and captures what the library logs. BodyOf
 * undoes Frame, and PresentFieldIds then reads such a body's vtable. The log environment registers
 * itself during static initialization, but its folder exists only between gtest's global set-up
 * and tear-down, so LoggedText must be called from within a running test.
 */
#include "wire_test_util.h"

#include <base/base_log_interface.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace wire_test {

namespace {

// Sends the library's log lines into a fresh temporary folder, removed at the end.
class LogEnvironment : public ::testing::Environment {
public:
  void SetUp() override {
    std::string tmplText = ::testing::TempDir() + "stream_session_test_XXXXXX";
    char* tmpl = tmplText.data();
    // mkdtemp overwrites the XXXXXX in place and returns the same pointer, hence the writable
    // buffer and the copy into dir_.
    const char* dir = mkdtemp(tmpl);
    ASSERT_NE(dir, nullptr);
    dir_ = dir;
    auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
    log->SetLogPath(dir_.c_str());
    log->SetLogName("wire");
    const uint32_t level = 0;
    log->SetLevel(level);
  }
  void TearDown() override {
    // Closed before the folder is removed; the error_code overload keeps a failed removal from
    // throwing.
    base::IBaseLogInterface::GetLogInstance(nullptr)->Close();
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
  }
  const std::string& dir() const { return dir_; }

private:
  std::string dir_;
};

// gtest takes ownership and deletes the environment, so this pointer must never be deleted here.
LogEnvironment* const g_logEnv =
    static_cast<LogEnvironment*>(::testing::AddGlobalTestEnvironment(new LogEnvironment));

} // namespace

Bytes Frame(uint32_t type, const Bytes& body) {
  Bytes out(stream_session::kSignalHeaderSize + body.size());
  stream_session::WriteSignalHeader(out.data(), type, static_cast<uint32_t>(body.size()));
  std::copy(body.begin(), body.end(), out.begin() + stream_session::kSignalHeaderSize);
  return out;
}

Bytes BodyOf(const Bytes& message) {
  if (message.size() < stream_session::kSignalHeaderSize) {
    return {};
  }
  return Bytes(message.begin() + stream_session::kSignalHeaderSize, message.end());
}

Bytes Pack(const std::function<int(char*, int)>& packer) {
  std::vector<char> buf(64 * 1024);
  const int n = packer(buf.data(), static_cast<int>(buf.size()));
  // A result of 0 or more is taken as the number of bytes written.
  if (n < 0) {
    return {};
  }
  return Bytes(buf.begin(), buf.begin() + n);
}

std::vector<int> PresentFieldIds(const Bytes& body) {
  // root offset -> table; table's soffset -> vtable: [vtable bytes][table bytes][field offsets...]
  const uint8_t* buf = body.data();
  const auto* table = flatbuffers::GetRoot<flatbuffers::Table>(buf);
  const uint8_t* vtable = table->GetVTable();
  uint16_t vtableBytes = 0;
  std::memcpy(&vtableBytes, vtable, 2);
  std::vector<int> ids;
  // The first two 16-bit entries hold the vtable and table sizes, so field 0 sits at offset 4 and
  // offset 8 gives id 2. A zero entry marks an absent field.
  for (uint16_t voff = 4; voff < vtableBytes; voff += 2) {
    uint16_t fieldOffset = 0;
    std::memcpy(&fieldOffset, vtable + voff, 2);
    if (fieldOffset != 0) {
      ids.push_back((voff - 4) / 2);
    }
  }
  return ids;
}

ShiftedCopy::ShiftedCopy(const Bytes& bytes, size_t shift) : size_(bytes.size()) {
  // Division rounds down, so the extra words cover the remainder: 5 bytes shifted by 3 get 3
  // words, 24 bytes.
  storage_.resize((bytes.size() + shift) / 8 + 2);
  auto* p = reinterpret_cast<uint8_t*>(storage_.data()) + shift;
  if (!bytes.empty()) {
    std::memcpy(p, bytes.data(), bytes.size());
  }
  data_ = p;
}

std::string LoggedText() {
  auto log = base::IBaseLogInterface::GetLogInstance(nullptr);
  log->Flush();
  std::string text;
  // Iteration order is unspecified, so text from several files may not be chronological.
  for (const auto& entry : std::filesystem::directory_iterator(g_logEnv->dir())) {
    std::ifstream in(entry.path());
    std::stringstream ss;
    ss << in.rdbuf();
    text += ss.str();
  }
  return text;
}

std::string Hex(const Bytes& bytes) {
  std::string out;
  char tmp[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    // Two digits plus the terminator fit tmp; bytes 10 and 255 give "0A FF".
    std::snprintf(tmp, sizeof(tmp), "%02X", bytes[i]);
    if (i > 0) {
      out += ' ';
    }
    out += tmp;
  }
  return out;
}

} // namespace wire_test
