// The JSON package: a byte-exact streaming writer (writer.h, marshal.h), a
// one-pass reader (lexer.h) that builds a Value tree with source offsets
// (value.h, parse.h) or decodes straight into records (stream.h), record
// binding in lenient or strict mode (decode.h) and field tables that
// declare a record's JSON form once (fields.h). Include this header for all
// of it. See each header for its thread-safety contract.
#ifndef CORE_JSON_JSON_H_
#define CORE_JSON_JSON_H_

#include "core/json/decode.h"
#include "core/json/fields.h"
#include "core/json/kinds.h"
#include "core/json/marshal.h"
#include "core/json/parse.h"
#include "core/json/stream.h"
#include "core/json/value.h"
#include "core/json/writer.h"

#endif  // CORE_JSON_JSON_H_
