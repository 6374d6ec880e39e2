// The one way to include RapidJSON in this project: every JSON text uses
// 64-bit sizes, so SizeType is defined before the library headers. Texts
// are parsed through vexa::ParseJson (vexa/base/json_parse.h), which bounds their
// nesting.
#pragma once

#include <cstddef>

namespace rapidjson {
typedef ::std::size_t SizeType;
}  // namespace rapidjson

#include <rapidjson/document.h>
#include <rapidjson/error/en.h>
#include <rapidjson/pointer.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>
