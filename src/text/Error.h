// The exception hierarchy of the program. Errors travel as exceptions and are caught only at the
// edges: the top of a job, the window program's application-wide handler, main(), and the CLI.
// Messages are technical English for the crash report; what a user reads comes from the text table.
// Thread affinity: any thread. Ownership: plain value types.
#pragma once

#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

#include "text/PathText.h"

namespace lyra {

// Root of every error the program raises on purpose.
class ELyraError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// A file-system or operating-system call failed. Carries the path and the system's error code.
class EIoError : public ELyraError {
public:
    EIoError(const std::string& what, std::filesystem::path path, std::error_code code = {})
        : ELyraError(Compose(what, path, code)), FPath(std::move(path)), FCode(code) {}

    [[nodiscard]] const std::filesystem::path& Path() const noexcept { return FPath; }
    [[nodiscard]] std::error_code Code() const noexcept { return FCode; }

private:
    static std::string Compose(const std::string& what, const std::filesystem::path& path,
                               std::error_code code) {
        std::string text = what + ": " + PathToUtf8(path);
        if (code) text += " (" + code.message() + ")";
        return text;
    }
    std::filesystem::path FPath;
    std::error_code FCode;
};

// The database engine refused an operation: a statement it does not accept, a value that does not
// fit its column, a constraint, a file that another process is writing.
class EDatabaseError : public ELyraError {
public:
    using ELyraError::ELyraError;
};

// A value that its column cannot hold (a text longer than the column allows, a number out of the
// column's range, a value of the wrong kind). The statement that met it wrote nothing.
class EValueRefused : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A database file that is open for writing by someone else.
class EFileInUse : public EDatabaseError {
public:
    using EDatabaseError::EDatabaseError;
};

// A database file whose bytes do not make sense. Says which file, which page and which byte.
class ECorruptDatabase : public EDatabaseError {
public:
    ECorruptDatabase(std::string file, std::uint32_t page, std::uint32_t offset, std::string what)
        : EDatabaseError(file + ": page " + std::to_string(page) + ", offset " +
                         std::to_string(offset) + ": " + what),
          FFile(std::move(file)),
          FPage(page),
          FOffset(offset),
          FReason(std::move(what)) {}

    [[nodiscard]] const std::string& File() const noexcept { return FFile; }
    [[nodiscard]] std::uint32_t Page() const noexcept { return FPage; }
    [[nodiscard]] std::uint32_t Offset() const noexcept { return FOffset; }
    [[nodiscard]] const std::string& Reason() const noexcept { return FReason; }

private:
    std::string FFile;
    std::uint32_t FPage;
    std::uint32_t FOffset;
    std::string FReason;
};

// A text file (the settings file) whose content is not what its format allows. Says which file and
// which line (1-based; 0 when unknown).
class EParseError : public ELyraError {
public:
    EParseError(std::filesystem::path file, std::uint32_t line, std::string what)
        : ELyraError(PathToUtf8(file) + (line != 0 ? ", line " + std::to_string(line) : "") + ": " +
                     what),
          FFile(std::move(file)),
          FLine(line),
          FReason(std::move(what)) {}

    [[nodiscard]] const std::filesystem::path& File() const noexcept { return FFile; }
    [[nodiscard]] std::uint32_t Line() const noexcept { return FLine; }
    [[nodiscard]] const std::string& Reason() const noexcept { return FReason; }

private:
    std::filesystem::path FFile;
    std::uint32_t FLine;
    std::string FReason;
};

// A valid feature of a format that this program does not handle (kept apart from corruption so that
// a user's real file is never called corrupt for our own limits).
class ENotSupported : public ELyraError {
public:
    using ELyraError::ELyraError;
};

// A programming or usage error: an argument outside what a function accepts.
class EInvalidArgument : public ELyraError {
public:
    using ELyraError::ELyraError;
};

// A failure reported by the music application's scripting interface, with its HRESULT-style code.
class EiTunesError : public ELyraError {
public:
    EiTunesError(const std::string& what, std::int32_t code) : ELyraError(what), FCode(code) {}
    [[nodiscard]] std::int32_t Code() const noexcept { return FCode; }

private:
    std::int32_t FCode;
};

// The user confirmed a cancel request. Deliberately not an ELyraError, so that no generic handler
// swallows it.
class EJobCancelled : public std::exception {
public:
    [[nodiscard]] const char* what() const noexcept override { return "job cancelled"; }
};

}  // namespace lyra
