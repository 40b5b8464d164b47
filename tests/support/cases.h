// Tables of cases: every row of a parameterised test starts with its name,
// which names the test and is what a failure shows for the row.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>

namespace zul::test {

// The first part of every row: `struct my_row : named_case { ... };` is
// then written {"its_name", ...}.
struct named_case {
  std::string name;
};

// What GoogleTest prints for a row.
inline std::ostream& operator<<(std::ostream& out, const named_case& row) {
  return out << row.name;
}

// The test name of a row, for INSTANTIATE_TEST_SUITE_P.
struct case_name {
  template <class Row>
  std::string operator()(const testing::TestParamInfo<Row>& info) const {
    return info.param.name;
  }
};

}  // namespace zul::test
