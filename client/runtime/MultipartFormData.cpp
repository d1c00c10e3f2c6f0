/*
 * Builds the body of a form request from parts and writes it to a stream. Added parts go into a
 * list, which sets the order of output, and into a map by name, which answers lookups. Writing
 * walks the list alone and puts the boundary before each part that has data and once more at the
 * end.
 */
#include "client/runtime/MultipartFormData.h"

#include <boost/uuid/random_generator.hpp>
#include <boost/uuid/uuid_io.hpp>

#include "client/runtime/PercentEncoding.h"

namespace norvane::kiv::client::model {
namespace {

constexpr char kCrLf[] = "\r\n";

bool endsLine(char character) {
    return character == '\r' || character == '\n';
}

bool endsQuotation(char character) {
    return character == '"' || endsLine(character);
}

// An empty value drops the whole attribute. A name of a"b gives ; name="a%22b", so the quote
// inside cannot close the value early.
void writeAttribute(std::ostream& stream, const char* attribute, const utility::string_t& value) {
    if (!value.empty()) {
        stream << "; " << attribute << "=\"" << percentEncode(value, endsQuotation) << '"';
    }
}

void writeHeaders(std::ostream& stream, const HttpContent& part) {
    stream << "Content-Disposition: " << percentEncode(part.getContentDisposition(), endsLine);
    writeAttribute(stream, "name", part.getName());
    writeAttribute(stream, "filename", part.getFileName());
    stream << kCrLf;
    if (const auto contentType = part.getContentType(); !contentType.empty()) {
        stream << "Content-Type: " << percentEncode(contentType, endsLine) << kCrLf;
    }
    // The empty line ends the headers; without it the data would be read as more of them.
    stream << kCrLf;
}

}  // namespace

MultipartFormData::MultipartFormData()
    : boundary_(utility::conversions::to_string_t(to_string(boost::uuids::random_generator()()))) {}

MultipartFormData::MultipartFormData(const utility::string_t& boundary) : boundary_(boundary) {}

void MultipartFormData::writeTo(std::ostream& stream) {
    const std::string boundary = utility::conversions::to_utf8string(boundary_);
    for (const auto& part : contents_) {
        if (part->getData()) {
            // The leading line break belongs to the delimiter, not to the data before it, so data
            // is kept exact whether or not it ends in one.
            stream << kCrLf << "--" << boundary << kCrLf;
            writeHeaders(stream, *part);
            part->writeTo(stream);
        }
    }
    stream << kCrLf << "--" << boundary << "--" << kCrLf;
}

void MultipartFormData::add(std::shared_ptr<HttpContent> content) {
    if (content) {
        contents_.push_back(content);
        // Overwrites an earlier part of that name here, while the list keeps both.
        contentLookup_[content->getName()] = content;
    }
}

utility::string_t MultipartFormData::getBoundary() const {
    return boundary_;
}

std::shared_ptr<HttpContent> MultipartFormData::getContent(const utility::string_t& name) const {
    const auto found = contentLookup_.find(name);
    return found == contentLookup_.end() ? nullptr : found->second;
}

bool MultipartFormData::hasContent(const utility::string_t& name) const {
    return contentLookup_.contains(name);
}

}  // namespace norvane::kiv::client::model
