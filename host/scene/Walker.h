#pragma once

#include "host/api/Consumer.h"
#include "host/scene/Design.h"

namespace Vorn::Scene {

/// Drives `consumer` through one whole run over `design`, from `BeginProcess` to `EndProcess`, on this
/// thread.
///
/// A consumer that has a previous snapshot is handed only what is new or changed, and what it needs to
/// translate that; it is told of what is gone. An exception of the consumer, or a `GeneralException` for a
/// previous snapshot that is damaged, ends the run at once and leaves this function.
///
/// `events` takes the events of the run; give it the consumer's `TranslationEventListener`.
void Walk(const Design& design, IConsumer& consumer, const EventManager& events);

}  // namespace Vorn::Scene
