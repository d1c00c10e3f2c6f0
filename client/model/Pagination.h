#pragma once

#include "client/model/Record.h"

namespace norvane::kiv::client::model {

// clang-format off
/// How to get the next page. The last page has no cursor, or an empty one.
KIV_RECORD(Pagination,
    (limit,   Limit,   int32_t)
    (cursor,  Cursor,  String)
    (nextUrl, NextUrl, String))
// clang-format on

}  // namespace norvane::kiv::client::model
