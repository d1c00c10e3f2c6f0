#pragma once

#include <istream>
#include <memory>
#include <ostream>
#include <utility>

#include <cpprest/details/basic_types.h>

namespace norvane::kiv::client::model {

/// One part of a multipart form. Its data stream is shared with whoever supplied it and every use of the part
/// moves the read position, so a part serves one thread at a time.
class HttpContent {
public:
    virtual ~HttpContent() = default;

    virtual utility::string_t getContentDisposition() const { return contentDisposition_; }
    virtual void setContentDisposition(const utility::string_t& value) { contentDisposition_ = value; }

    virtual utility::string_t getName() const { return name_; }
    virtual void setName(const utility::string_t& value) { name_ = value; }

    virtual utility::string_t getFileName() const { return fileName_; }
    virtual void setFileName(const utility::string_t& value) { fileName_ = value; }

    virtual utility::string_t getContentType() const { return contentType_; }
    virtual void setContentType(const utility::string_t& value) { contentType_ = value; }

    virtual std::shared_ptr<std::istream> getData() const { return data_; }
    virtual void setData(std::shared_ptr<std::istream> value) { data_ = std::move(value); }

    /// Copies the data from its first byte, however far it has been read. Writes nothing if there is none.
    virtual void writeTo(std::ostream& stream);

private:
    utility::string_t contentDisposition_;
    utility::string_t name_;
    utility::string_t fileName_;
    utility::string_t contentType_;
    std::shared_ptr<std::istream> data_;
};

}  // namespace norvane::kiv::client::model
