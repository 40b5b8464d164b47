// What the check found, one line each: the file at fault, named by its
// path in the server folder, what an installation does about it and the
// fix.
#pragma once

#include <string>
#include <vector>

#include "base/outcome.h"

namespace zul::check {

enum class severity {
  problem,  // an installation refuses something, passes it over or fails
  warning,  // nothing is refused yet, but the publisher should act
};

struct finding {
  severity level;
  std::string file;  // in the server folder ("120/ZUL.exe"), or as given
  std::string text;  // the cause, what an installation does, the fix
};

class findings {
 public:
  void problem(std::string file, std::string text);
  void warning(std::string file, std::string text);

  // Appends the findings of `other`, in their order.
  void add(const findings& other);

  bool any_problem() const;
  const std::vector<finding>& all() const { return found_; }

 private:
  std::vector<finding> found_;
};

// The fix for the file `name` that the server did not give, as `error`
// says: missing, closed to the web server, or not reached.
std::string fix_for(const failure& error, const std::string& name);

// "problema: FILE: TEXT" or "aviso: FILE: TEXT".
std::string finding_line(const finding& found);

}  // namespace zul::check
