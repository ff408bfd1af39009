#include "xml_scan.h"

#include <cstdint>
#include <string>

#include "core/utils.h"

namespace batch {

namespace {

constexpr std::string_view kXmlNs = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXmlnsNs = "http://www.w3.org/2000/xmlns/";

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
  std::string_view digits = name.substr(hex ? 2 : 1);
  if (digits.empty()) return false;
  // Leading zeros may be as many as the writer likes; what is left is at most 0x10FFFF.
  while (digits.size() > 1 && digits[0] == '0') digits.remove_prefix(1);
  if (digits.size() > 8) return false;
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

XmlScan::XmlScan(XmlSink& sink) : sink_(sink) { scope_["xml"].emplace_back(kXmlNs); }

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
      const size_t semi = rest.substr(0, kMaxXmlMarkup + 1).find(';');
      if (semi == std::string_view::npos) {
        if (!last && rest.size() <= kMaxXmlMarkup) break;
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
    // Its content ends where "]]>" stands: a CR at its end and a LF after the section are two
    // line ends, not one.
    const bool ok = RawText(m.substr(9, m.size() - 12));
    afterCR_ = false;
    return ok;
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
    XmlAttribute a{attribute, {}, {}};
    if (!DecodeValue(in.substr(i + 1, close - i - 1), a.value)) return Fail();
    attributes_.push_back(std::move(a));
    i = close + 1;
  }
  if (rootClosed_ || open_.size() >= kMaxXmlDepth) return Fail();
  rootSeen_ = true;
  // The element's own declarations hold for its name and its attributes; they leave the
  // attributes the sink sees.
  size_t declared = 0, kept = 0;
  bool ok = true;
  for (size_t k = 0; ok && k < attributes_.size(); ++k) {
    const std::string_view w = attributes_[k].written;
    if (w == "xmlns" || w.substr(0, 6) == "xmlns:") {
      ok = w.size() != 6 && Declare(w.substr(w.size() == 5 ? 5 : 6), attributes_[k].value);
      declared += ok;
    } else if (kept++ != k) {
      attributes_[kept - 1] = std::move(attributes_[k]);
    }
  }
  if (!ok) {
    Undeclare(declared);
    return Fail();
  }
  attributes_.resize(kept);
  XmlName resolved;
  ok = Resolve(name, true, resolved);
  for (size_t k = 0; ok && k < attributes_.size(); ++k) ok = Resolve(attributes_[k].written, false, attributes_[k].name);
  if (!ok) {
    Undeclare(declared);
    return Fail();
  }
  const size_t depth = open_.size() + 1;
  if (!sink_.Start(resolved, attributes_, depth)) return Stop();
  if (empty) {
    const bool go = sink_.End(resolved, depth);
    Undeclare(declared);
    if (!go) return Stop();
    if (open_.empty()) rootClosed_ = true;
    return true;
  }
  open_.push_back(Open{std::string(name), declared});
  return true;
}

// A declaration of prefix ("" the default namespace) by the element being opened. Namespaces in
// XML 1.0: a prefix is never undeclared, and the prefixes xml and xmlns and their namespaces are
// bound once and for all. At most kMaxXmlDeclarations are in scope at once.
bool XmlScan::Declare(std::string_view prefix, const std::string& ns) {
  if (declared_.size() >= kMaxXmlDeclarations) return false;
  if (prefix == "xmlns" || ns == kXmlnsNs || (prefix == "xml") != (ns == kXmlNs)) return false;
  if (!prefix.empty() && (ns.empty() || !NameStart(prefix[0]) || prefix.find(':') != std::string_view::npos))
    return false;
  auto at = scope_.find(prefix);
  if (at == scope_.end()) at = scope_.emplace(std::string(prefix), std::vector<std::string>()).first;
  at->second.push_back(ns);
  declared_.push_back(at);
  return true;
}

// The last count declarations leave the scope.
void XmlScan::Undeclare(size_t count) {
  for (; count > 0; --count) {
    const auto at = declared_.back();
    declared_.pop_back();
    at->second.pop_back();
    if (at->second.empty()) scope_.erase(at);
  }
}

// A written name read through the namespaces in scope; false when its prefix is not declared or it
// is no name of Namespaces in XML (more than one ':', or one at either end).
bool XmlScan::Resolve(std::string_view written, bool element, XmlName& name) const {
  const size_t colon = written.find(':');
  std::string_view prefix;
  name.local = written;
  if (colon != std::string_view::npos) {
    prefix = written.substr(0, colon);
    name.local = written.substr(colon + 1);
    if (prefix.empty() || name.local.empty() || name.local.find(':') != std::string_view::npos ||
        !NameStart(name.local[0]) || prefix == "xmlns")
      return false;
  } else if (!element) {
    name.ns = {};
    return true;
  }
  const auto at = scope_.find(prefix);
  if (at == scope_.end()) {
    name.ns = {};
    return prefix.empty();
  }
  name.ns = at->second.back();
  return true;
}

bool XmlScan::EndTag(std::string_view m) {
  const std::string_view in = m.substr(2, m.size() - 3);
  const size_t n = NameLength(in);
  for (size_t i = n; i < in.size(); ++i)
    if (!Blank(in[i])) return Fail();
  const std::string_view name = in.substr(0, n);
  if (n == 0 || open_.empty() || open_.back().name != name) return Fail();
  const size_t depth = open_.size();
  XmlName resolved;
  Resolve(name, true, resolved);  // as it was when the element opened
  const bool go = sink_.End(resolved, depth);
  Undeclare(open_.back().declared);
  open_.pop_back();
  if (open_.empty()) rootClosed_ = true;
  return go || Stop();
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
