// Decoding the function list an instance returns.
#pragma once

#include <functional>
#include <string_view>
#include <vector>

#include "model/model.h"
#include "utils/base/result.h"

namespace tarrow::model {

// The body must be exactly one JSON value: an array of objects, or null for no functions.
// Member names match the record's JSON names without regard to case; other members are ignored;
// a null or missing member leaves the field empty. A value that does not fit its field (text
// for a text field, true/false for a switch, a whole number written without fraction or exponent
// and within range for an integer) fails the whole decoding. A null element is an empty record.
// The error text says what did not fit, or where the JSON is malformed.
Result<std::vector<Function>> DecodeFunctions(std::string_view body);

// The same decoding, one function at a time: the whole body is checked first (its error, and
// nothing handed on, when it fails), counted is told how many functions it holds, and then each
// function is handed to each in order. Holds one function at a time, however many the body
// holds.
Status ForEachFunction(std::string_view body, const std::function<void(size_t)>& counted,
                       const std::function<void(Function&&)>& each);

}  // namespace tarrow::model
