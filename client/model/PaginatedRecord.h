#pragma once

#include "client/model/Pagination.h"
#include "client/model/Record.h"

// clang-format off
/// Declares the record of one page of a listing of `Element`s.
#define KIV_PAGINATED_RECORD(Class, Element)            \
    KIV_RECORD(Class,                                   \
        (pagination, Pagination, Shared<Pagination>)    \
        (results,    Results,    List<Shared<Element>>) \
        (root,       Root,       String))
// clang-format on
