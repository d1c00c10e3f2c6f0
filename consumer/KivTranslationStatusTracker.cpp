#include "consumer/KivTranslationStatusTracker.h"

#include <typeinfo>

#include "host/kiv_util/KivStringUtil.h"

namespace Vorn {
namespace {

UTF8String ErrorText(const Exception& exception) {
    if (const auto* http = dynamic_cast<const HttpException*>(&exception)) {
        return "HttpException: " + http->ErrorStringDump().Value();
    }
    if (const auto* general = dynamic_cast<const GeneralException*>(&exception)) {
        return "GeneralException: " + general->ErrorStringDump().Value();
    }
    if (const auto* file = dynamic_cast<const FileException*>(&exception)) {
        return "FileException: " + StringUtil::ToUTF8(file->FileName()).Value();
    }
    return DemangleUtil::DemangledClassName(typeid(exception).name()).Value() + ':' +
           exception.Message().Value();
}

}  // namespace

web::json::value KivTranslationStatusTracker::ErrorSummaryJson() const {
    return errors_.empty() ? web::json::value() : web::json::value::array(errors_);
}

void KivTranslationStatusTracker::OnException(const ExceptionEvent* event) const {
    if (event && event->ExceptionObject()) {
        errors_.emplace_back(KivStringUtil::ToKivString(ErrorText(*event->ExceptionObject())));
    }
}

void KivTranslationStatusTracker::OnTranslationCancelled() const {
    if (state_ != RunState::Failed) {
        state_ = RunState::Cancelled;
    }
}

}  // namespace Vorn
