// One attachment of a feedback message, as the report service receives it.
#pragma once

#include <string>

namespace wrenfeedback {

struct Attachment {
  std::string name;  // the file name shown and sent, with extension (UTF-8)
  std::string mime;  // the MIME type sent
  std::string data;  // the file's bytes
};

}  // namespace wrenfeedback
