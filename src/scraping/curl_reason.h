// The reason for a failed request of the network library as the user reads it.
#pragma once

#include <curl/curl.h>
#include <string>
#include <string_view>

namespace belvora {

// A Russian phrase for the code, worded to follow a colon, and the library's own text after it
// in brackets: detail when the library filled its error buffer, else its text for the code
// ("не удалось подключиться к серверу (Couldn't connect to server)"). A code without a phrase
// of its own gets the general one with its number.
std::string CurlErrorText(CURLcode code, std::string_view detail = {});

} // namespace belvora
