#pragma once
// The message box that answers an update check, for the window to show.

#include "update/update_check.h"

#include <optional>
#include <string>

struct UpdateAnswerBox {
    enum class Icon { Information, Warning };
    std::string text;
    std::string title;
    Icon icon = Icon::Information;
    bool yesNo = false; // Yes opens the maker's home page; otherwise only OK
};

// The box for an answer; none when the check was ignored.
std::optional<UpdateAnswerBox> updateAnswerBox(const UpdateCheckAnswer& answer);
