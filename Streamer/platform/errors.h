#pragma once

#include <stdexcept>
#include <string>

namespace Brenlow::Streamer {

// An argument that the operation refuses.
class cArgumentError : public std::invalid_argument {
public:
  using std::invalid_argument::invalid_argument;
};

// An operation that the object's state does not allow.
class cInvalidOperationError : public std::logic_error {
public:
  using std::logic_error::logic_error;
};

// A file that does not exist; carries the name as the system wrote it.
class cFileNotFoundError : public std::runtime_error {
public:
  cFileNotFoundError(const std::string& sMessage, std::string sFileName)
      : std::runtime_error(sMessage), m_sFileName(std::move(sFileName)) {}
  explicit cFileNotFoundError(const std::string& sMessage) : std::runtime_error(sMessage) {}
  const std::string& get_FileName() const noexcept { return m_sFileName; }

private:
  std::string m_sFileName;
};

// A text that is not a number.
class cFormatError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// A number outside the range of its type.
class cOverflowError : public std::overflow_error {
public:
  using std::overflow_error::overflow_error;
};

// A text that is not well-formed XML.
class cXmlError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// Any other failure of file access: a read error, a seek before the start.
class cIOError : public std::runtime_error {
public:
  using std::runtime_error::runtime_error;
};

// The kind of an error as the send thread logs it ("cIOError", "std::runtime_error", ...).
const char* errorKindName(const std::exception& error) noexcept;

}  // namespace Brenlow::Streamer
