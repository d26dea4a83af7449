#include "update/update_answer.h"

std::optional<UpdateAnswerBox> updateAnswerBox(const UpdateCheckAnswer& answer) {
    using Icon = UpdateAnswerBox::Icon;
    switch (answer.kind) {
    case UpdateCheckAnswer::Kind::Ignored:
        return std::nullopt;
    case UpdateCheckAnswer::Kind::CannotCreateThread:
        return UpdateAnswerBox{"ERROR #6 : Cannot create thread.", "Warning", Icon::Warning, false};
    case UpdateCheckAnswer::Kind::Finished:
        break;
    }
    if (answer.outcome == updateOutcomeNewer)
        return UpdateAnswerBox{"A new version of Brindlequill is available for download.\r\n"
                               "Do you want to visit the homepage to download the new version ?",
                               "Info", Icon::Information, true};
    if (answer.outcome == updateOutcomeError)
        return UpdateAnswerBox{
            "Error downloading data... Please check you are connected to Internet.", "Error",
            Icon::Warning, false};
    if (answer.outcome == updateOutcomeError2)
        return UpdateAnswerBox{"Error downloading data... Please retry later.", "Error",
                               Icon::Warning, false};
    return UpdateAnswerBox{"No new version available.", "Info", Icon::Information, false};
}
