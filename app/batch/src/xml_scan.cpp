#include "xml_scan.h"

#include <cstdint>
#include <string>

#include "core/utils.h"

namespace batch {

namespace {

constexpr size_t kMaxReference = 12;  // "&#x10FFFF;" and the like, with room

bool Blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

bool NameStart(char c) {
  const unsigned char u = static_cast<unsigned char>(c);
  return (u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || u == '_' || u == ':' || u >= 0x80;
}

bool NameChar(char c) { return NameStart(c) || (c >= '0' && c <= '9') || c == '-' || c == '.'; }

// The length of the name at the start of s (0 when s does not start with one).
size_t NameLength(std::string_view s) {
  if (s.empty() || !NameStart(s[0])) return 0;
  size_t n = 1;
  while (n < s.size() && NameChar(s[n])) ++n;
  return n;
}

// A reference's name (between '&' and ';') decoded onto out; false for anything XML does not
// define without a document type, or a character XML does not allow.
bool DecodeReference(std::string_view name, std::string& out) {
  if (name == "lt") return out += '<', true;
  if (name == "gt") return out += '>', true;
  if (name == "amp") return out += '&', true;
  if (name == "quot") return out += '"', true;
  if (name == "apos") return out += '\'', true;
  if (name.size() < 2 || name[0] != '#') return false;
  const bool hex = name[1] == 'x';
  const std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty() || digits.size() > 8) return false;
  uint32_t cp = 0;
  for (char c : digits) {
    uint32_t d;
    if (c >= '0' && c <= '9') d = static_cast<uint32_t>(c - '0');
    else if (hex && c >= 'a' && c <= 'f') d = static_cast<uint32_t>(c - 'a' + 10);
    else if (hex && c >= 'A' && c <= 'F') d = static_cast<uint32_t>(c - 'A' + 10);
    else return false;
    cp = cp * (hex ? 16 : 10) + d;
  }
  const bool allowed = cp == 0x9 || cp == 0xA || cp == 0xD || (cp >= 0x20 && cp <= 0xD7FF) ||
                       (cp >= 0xE000 && cp <= 0xFFFD) || (cp >= 0x10000 && cp <= 0x10FFFF);
  if (!allowed) return false;
  out += wide_to_utf8(std::wstring(1, static_cast<wchar_t>(cp)));
  return true;
}

bool StartsWith(std::string_view s, std::string_view head) { return s.substr(0, head.size()) == head; }

// Where the markup that starts at s[0] == '<' ends (one past its last byte): 0 when s does not hold
// all of it yet, npos when it can never be well formed (a document type or another declaration).
size_t MarkupEnd(std::string_view s, bool last) {
  auto after = [&s](size_t from, std::string_view close) {
    const size_t at = s.find(close, from);
    return at == std::string_view::npos ? 0 : at + close.size();
  };
  if (s.size() < 2) return 0;
  if (s[1] == '?') return after(2, "?>");
  if (s[1] == '/') return after(2, ">");
  if (s[1] == '!') {
    if (StartsWith(s, "<!--")) return after(4, "-->");
    if (StartsWith(s, "<![CDATA[")) return after(9, "]]>");
    // Too short yet to tell a comment or a CDATA section from a declaration.
    const bool maybe = StartsWith("<![CDATA[", s.substr(0, 9)) || StartsWith("<!--", s.substr(0, 4));
    return maybe && !last ? 0 : std::string_view::npos;
  }
  // A tag: its '>' is the first one outside a quoted value.
  char quote = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    const char c = s[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '>') {
      return i + 1;
    } else if (c == '<') {
      return std::string_view::npos;
    }
  }
  return 0;
}

// An attribute's value as written, decoded, its line ends and tabs read as blanks.
bool DecodeValue(std::string_view raw, std::string& out) {
  out.clear();
  for (size_t i = 0; i < raw.size(); ++i) {
    const char c = raw[i];
    if (c == '<') return false;
    if (c == '&') {
      const size_t semi = raw.find(';', i);
      if (semi == std::string_view::npos || !DecodeReference(raw.substr(i + 1, semi - i - 1), out)) return false;
      i = semi;
    } else if (c == '\r') {
      out += ' ';
      if (i + 1 < raw.size() && raw[i + 1] == '\n') ++i;
    } else {
      out += c == '\n' || c == '\t' ? ' ' : c;
    }
  }
  return true;
}

}  // namespace

bool XmlScan::Fail() {
  status_ = kBroken;
  return false;
}

bool XmlScan::Stop() {
  status_ = kStopped;
  return false;
}

XmlScan::Status XmlScan::Feed(const char* data, size_t size) {
  if (status_ != kOk) return status_;
  pending_.append(data, size);
  Run(false);
  return status_;
}

XmlScan::Status XmlScan::Finish() {
  if (status_ != kOk) return status_;
  Run(true);
  if (status_ == kOk && (!rootSeen_ || !open_.empty())) Fail();
  return status_;
}

void XmlScan::Run(bool last) {
  const std::string_view all(pending_);
  size_t pos = 0;
  if (!started_) {
    if (all.size() < 3 && !last) return;
    if (StartsWith(all, "\xEF\xBB\xBF")) pos = 3;
    started_ = true;
  }
  while (pos < all.size()) {
    const std::string_view rest = all.substr(pos);
    if (rest[0] == '<') {
      const size_t end = MarkupEnd(rest, last);
      if (end == std::string_view::npos || end > kMaxXmlMarkup || (end == 0 && (last || rest.size() > kMaxXmlMarkup))) {
        Fail();
        return;
      }
      if (end == 0) break;  // the rest of the tag is still to come
      afterCR_ = false;
      if (!Markup(rest.substr(0, end))) return;
      pos += end;
    } else if (rest[0] == '&') {
      const size_t semi = rest.substr(0, kMaxReference + 1).find(';');
      if (semi == std::string_view::npos) {
        if (!last && rest.size() <= kMaxReference) break;
        Fail();
        return;
      }
      std::string decoded;
      if (!DecodeReference(rest.substr(1, semi - 1), decoded)) {
        Fail();
        return;
      }
      afterCR_ = false;
      if (!Emit(decoded)) return;
      pos += semi + 1;
    } else {
      const size_t stop = rest.find_first_of("<&");
      const size_t n = stop == std::string_view::npos ? rest.size() : stop;
      if (!RawText(rest.substr(0, n))) return;
      pos += n;
    }
  }
  pending_.erase(0, pos);
}

bool XmlScan::Markup(std::string_view m) {
  if (StartsWith(m, "<?") || StartsWith(m, "<!--")) return true;
  if (StartsWith(m, "<![CDATA[")) {
    if (open_.empty()) return Fail();
    return RawText(m.substr(9, m.size() - 12));
  }
  if (StartsWith(m, "</")) return EndTag(m);
  return StartTag(m);
}

bool XmlScan::StartTag(std::string_view m) {
  std::string_view in = m.substr(1, m.size() - 2);
  const size_t nameLength = NameLength(in);
  if (nameLength == 0) return Fail();
  const std::string_view name = in.substr(0, nameLength);
  attributes_.clear();
  bool empty = false;
  size_t i = nameLength;
  for (;;) {
    const size_t before = i;
    while (i < in.size() && Blank(in[i])) ++i;
    if (i == in.size()) break;
    if (in[i] == '/') {
      if (i + 1 != in.size()) return Fail();
      empty = true;
      break;
    }
    // An attribute: after the name or a value, only past a blank.
    if (i == before) return Fail();
    const size_t n = NameLength(in.substr(i));
    if (n == 0) return Fail();
    const std::string_view attribute = in.substr(i, n);
    i += n;
    while (i < in.size() && Blank(in[i])) ++i;
    if (i == in.size() || in[i] != '=') return Fail();
    ++i;
    while (i < in.size() && Blank(in[i])) ++i;
    if (i == in.size() || (in[i] != '"' && in[i] != '\'')) return Fail();
    const size_t close = in.find(in[i], i + 1);
    if (close == std::string_view::npos) return Fail();
    XmlAttribute a{attribute, {}};
    if (!DecodeValue(in.substr(i + 1, close - i - 1), a.value)) return Fail();
    attributes_.push_back(std::move(a));
    i = close + 1;
  }
  if (rootClosed_ || open_.size() >= kMaxXmlDepth) return Fail();
  rootSeen_ = true;
  const size_t depth = open_.size() + 1;
  if (!sink_.Start(name, attributes_, depth)) return Stop();
  if (empty) {
    if (!sink_.End(name, depth)) return Stop();
    if (open_.empty()) rootClosed_ = true;
    return true;
  }
  open_.emplace_back(name);
  return true;
}

bool XmlScan::EndTag(std::string_view m) {
  const std::string_view in = m.substr(2, m.size() - 3);
  const size_t n = NameLength(in);
  for (size_t i = n; i < in.size(); ++i)
    if (!Blank(in[i])) return Fail();
  const std::string_view name = in.substr(0, n);
  if (n == 0 || open_.empty() || open_.back() != name) return Fail();
  const size_t depth = open_.size();
  open_.pop_back();
  if (open_.empty()) rootClosed_ = true;
  return sink_.End(name, depth) || Stop();
}

// Text as written (no markup, no reference): a line end of CR LF or a lone CR is one LF.
bool XmlScan::RawText(std::string_view text) {
  if (afterCR_ && !text.empty() && text[0] == '\n') text.remove_prefix(1);
  afterCR_ = false;
  if (text.find('\r') == std::string_view::npos) return Emit(text);
  std::string lines;
  lines.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      lines += text[i];
      continue;
    }
    lines += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
    else if (i + 1 == text.size()) afterCR_ = true;
  }
  return Emit(lines);
}

bool XmlScan::Emit(std::string_view text) {
  if (text.empty()) return true;
  if (open_.empty()) {
    // Outside the root element only blanks may stand.
    for (char c : text)
      if (!Blank(c)) return Fail();
    return true;
  }
  return sink_.Text(text, open_.size()) || Stop();
}

}  // namespace batch
