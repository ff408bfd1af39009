// A streaming reader of the XML a workbook is made of. The bytes go in as they are unpacked and the
// elements, their attributes and their text come out one at a time, so no document is ever built
// and names are never collected: what a part costs to read is the tag being read and the elements
// open around it (with the namespaces they declare), whatever the part holds.
//
// It reads UTF-8 XML 1.0 with namespaces, without a document type: the five predefined entities and
// character references are decoded, comments and processing instructions skipped, CDATA given as
// text, and every element and attribute named by its namespace and local name, whatever prefix the
// writer chose. A document type, a tag (or comment, CDATA section, instruction, reference) longer
// than kMaxXmlMarkup bytes, elements nested deeper than kMaxXmlDepth, more than kMaxXmlDeclarations
// namespace declarations in scope, a prefix not declared, or anything not well formed ends the
// reading as broken. The bytes are taken as UTF-8: a part in
// UTF-16 ends as broken at its first byte (no known writer makes one).
#pragma once

#include <cstddef>
#include <map>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

constexpr size_t kMaxXmlMarkup = size_t{64} << 10;
constexpr size_t kMaxXmlDepth = 64;
constexpr size_t kMaxXmlDeclarations = 4096;  // namespace declarations in scope at once

// A name read through the namespaces in scope: the namespace's name ("" for none; an attribute
// without a prefix has none) and the name after the prefix.
struct XmlName {
  std::string_view ns;
  std::string_view local;
};

struct XmlAttribute {
  std::string_view written;  // the name with its prefix, as written
  XmlName name;
  std::string value;  // decoded
};

// What a reading reports. Every view is valid only during the call; depth is 1 for the root
// element. A false result stops the reading (XmlScan then reports kStopped). Namespace declarations
// (xmlns, xmlns:p) are not among the attributes.
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  virtual bool Start(const XmlName& name, const std::vector<XmlAttribute>& attributes, size_t depth) = 0;
  virtual bool End(const XmlName& name, size_t depth) = 0;
  // A piece of the text of the element at depth (one element's text may come in several pieces).
  virtual bool Text(std::string_view text, size_t depth) = 0;
};

class XmlScan {
 public:
  enum Status { kOk, kBroken, kStopped };
  explicit XmlScan(XmlSink& sink);
  // The next bytes of the document; kOk while it may go on.
  Status Feed(const char* data, size_t size);
  // The end of the document: kOk when it was whole and well formed.
  Status Finish();

 private:
  void Run(bool last);
  bool Markup(std::string_view markup);
  bool StartTag(std::string_view markup);
  bool EndTag(std::string_view markup);
  bool RawText(std::string_view text);
  bool Emit(std::string_view text);
  bool Declare(std::string_view prefix, const std::string& ns);
  bool Resolve(std::string_view written, bool element, XmlName& name) const;
  void Undeclare(size_t count);
  bool Fail();
  bool Stop();

  struct Open {
    std::string name;     // as written
    size_t declared = 0;  // how many of declared_ it added
  };

  XmlSink& sink_;
  std::string pending_;  // bytes not yet taken: at most an unfinished tag or reference
  std::vector<Open> open_;
  std::vector<XmlAttribute> attributes_;
  // The namespaces in scope: for each prefix ("" the default), the names it was bound to by the
  // open elements, innermost last; and the prefixes the open elements declared, in order.
  using Scope = std::map<std::string, std::vector<std::string>, std::less<>>;
  Scope scope_;
  std::vector<Scope::iterator> declared_;
  bool started_ = false, rootSeen_ = false, rootClosed_ = false, afterCR_ = false;
  Status status_ = kOk;
};

}  // namespace batch
