// A streaming reader of the XML a workbook is made of. The bytes go in as they are unpacked and the
// elements, their attributes and their text come out one at a time, so no document is ever built
// and names are never collected: what a part costs to read is the tag being read and the elements
// open around it, whatever the part holds.
//
// It reads UTF-8 XML 1.0 without a document type: the five predefined entities and character
// references are decoded, comments and processing instructions skipped, CDATA given as text. A
// document type, a tag (or comment, CDATA section, instruction) longer than kMaxXmlMarkup bytes,
// elements nested deeper than kMaxXmlDepth, or anything not well formed ends the reading as broken.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace batch {

constexpr size_t kMaxXmlMarkup = size_t{64} << 10;
constexpr size_t kMaxXmlDepth = 64;

struct XmlAttribute {
  std::string_view name;
  std::string value;  // decoded
};

// What a reading reports. Every view is valid only during the call; depth is 1 for the root
// element. A false result stops the reading (XmlScan then reports kStopped).
class XmlSink {
 public:
  virtual ~XmlSink() = default;
  virtual bool Start(std::string_view name, const std::vector<XmlAttribute>& attributes, size_t depth) = 0;
  virtual bool End(std::string_view name, size_t depth) = 0;
  // A piece of the text of the element at depth (one element's text may come in several pieces).
  virtual bool Text(std::string_view text, size_t depth) = 0;
};

class XmlScan {
 public:
  enum Status { kOk, kBroken, kStopped };
  explicit XmlScan(XmlSink& sink) : sink_(sink) {}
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
  bool Fail();
  bool Stop();

  XmlSink& sink_;
  std::string pending_;  // bytes not yet taken: at most an unfinished tag or reference
  std::vector<std::string> open_;
  std::vector<XmlAttribute> attributes_;
  bool started_ = false, rootSeen_ = false, rootClosed_ = false, afterCR_ = false;
  Status status_ = kOk;
};

}  // namespace batch
