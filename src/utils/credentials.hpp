// The access token of the signed-in user and the client id of this installation, each a small
// file in the application-data folder. Nothing is held in memory: every call reads or writes the
// file again, from any thread, without a lock. The sign-in commands answer from these, and the
// request layer below the commands reads them for every signed request and its device headers.
#pragma once

#include <expected>
#include <optional>
#include <string>
#include <string_view>

namespace nuvo {

// Whether anything but an empty file exists where the token file belongs; the content is not
// read.
[[nodiscard]] bool has_access_token();

// The token, exactly as stored: unprotected for this user, or, for the clear-text file that an
// earlier version wrote, the file's text. None when there is no file, it cannot be read, the
// result is not UTF-8, or it could not be sent in a header (empty, control characters).
[[nodiscard]] std::optional<std::string> get_access_token();

// Protects `token` for this user and makes it the whole token file, replaced in one step so that
// a crash or a full disk leaves the earlier sign-in whole. A token that cannot be sent in a
// header is refused (kUnsendableToken, header_value.hpp) and the earlier file stays. Fails with the
// error text of the protection or of the write; the token never appears in it.
[[nodiscard]] std::expected<void, std::string> set_access_token(std::string_view token);

// The id of this installation: the client-id file's text, unchanged, or else a new random UUID
// (version 4, 36 lowercase characters) that is written to the file and answered even when the
// write fails. A file that is not UTF-8 or cannot be sent in a header counts as unreadable and
// gets a new id. Callers that find no id at the same time all answer the one that was kept.
[[nodiscard]] std::string get_client_id();

}  // namespace nuvo
