#pragma once

#include <map>
#include <memory>
#include <vector>

#include "client/runtime/HttpContent.h"
#include "client/runtime/IHttpBody.h"

namespace norvane::kiv::client::model {

/// A multipart/form-data body. It shares its parts with whoever added them.
class MultipartFormData : public IHttpBody {
public:
    /// The boundary is a random UUID. Throws `boost::uuids::entropy_error` if the system's generator fails.
    MultipartFormData();
    explicit MultipartFormData(const utility::string_t& boundary);

    /// Writes the parts in the order they were added, leaving out those without a data stream. Line breaks in
    /// a part's header fields, and double quotes in its name and file name, are percent-encoded.
    void writeTo(std::ostream& stream) override;

    /// Parts may share a name: all are written, and `getContent` finds the last. An empty pointer adds
    /// nothing.
    virtual void add(std::shared_ptr<HttpContent> content);
    virtual utility::string_t getBoundary() const;
    /// An empty pointer if no part has that name.
    virtual std::shared_ptr<HttpContent> getContent(const utility::string_t& name) const;
    virtual bool hasContent(const utility::string_t& name) const;

private:
    std::vector<std::shared_ptr<HttpContent>> contents_;
    utility::string_t boundary_;
    std::map<utility::string_t, std::shared_ptr<HttpContent>> contentLookup_;
};

}  // namespace norvane::kiv::client::model
