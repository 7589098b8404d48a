#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// application/x-www-form-urlencoded, both ways. The encoder is the strict one
// the game sends with; the decoder is the standard one every form reader uses,
// so it also takes what other clients send ("_" unescaped, lower-case hex).

// Form encoding of one value: 0-9, A-Z and a-z stay, the space becomes "+", every
// other byte becomes "%" and two upper-case hex digits ("_" -> "%5F", 0xF6 -> "%F6").
std::string formEncode(std::string_view bytes);

// Standard form decoding of one name or value: "+" is a space, "%" and two hex
// digits (either case) are that byte, every other byte stands for itself.
// Nothing when a "%" is not followed by two hex digits.
std::optional<std::string> formDecode(std::string_view encoded);

struct FormField {
    std::string name;
    std::string value;

    bool operator==(const FormField &) const = default;
};

// The fields of a form body in their order, names and values decoded. Fields are
// separated by "&"; empty pieces (a trailing "&", "&&") are skipped; a field
// without "=" has an empty value. Nothing when any piece does not decode.
std::optional<std::vector<FormField>> decodeFormFields(std::string_view body);
