#include "consumer/directory/ContentDigest.h"

#include "host/kiv_util/Sha1.h"

namespace Vorn {

struct ContentDigester::State {
    Sha1 sha1;
};

ContentDigester::ContentDigester() : state_(std::make_unique<State>()) {}

ContentDigester::~ContentDigester() = default;

void ContentDigester::Add(std::string_view bytes) {
    state_->sha1.Add(bytes);
    size_ += bytes.size();
}

ContentDigest ContentDigester::Finish() {
    return {size_, state_->sha1.Finish()};
}

ContentDigest DigestOf(std::string_view bytes) {
    return {bytes.size(), Sha1::Of({bytes})};
}

}  // namespace Vorn
