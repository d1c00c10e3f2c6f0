#include "consumer/directory/ContentDigest.h"

#include "host/kiv_util/Sha1.h"

namespace Vorn {

void ContentDigester::Add(std::string_view bytes) {
    sha1_.Add(bytes);
    size_ += bytes.size();
}

ContentDigest ContentDigester::Finish() {
    return {size_, sha1_.Finish()};
}

ContentDigest DigestOf(std::string_view bytes) {
    return {bytes.size(), Sha1::Of({bytes})};
}

}  // namespace Vorn
