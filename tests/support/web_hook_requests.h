#pragma once
// What the HTTP test server recorded (--requests FILE), read back through
// Python's json module, so a body that is not valid JSON fails the test.

#include "support/temp_dir.h"

#include <cstdlib>
#include <sstream>
#include <string>
#include <vector>

// The method and path of each request the HTTP test server recorded.
inline std::vector<std::string> requestLines(const std::string& file) {
    std::vector<std::string> result;
    const std::string script = "import json,sys\n"
                               "for line in open(sys.argv[1]):\n"
                               "    r = json.loads(line)\n"
                               "    print(r['method'], r['path'])\n";
    const std::string out = file + ".lines";
    writeFile(file + ".py", script);
    if (!pathExists(file))
        return result;
    const std::string command = "/usr/bin/python3 '" + file + ".py' '" + file + "' > '" + out + "'";
    if (std::system(command.c_str()) != 0)
        return {"unreadable request log"};
    std::istringstream lines(readFile(out));
    for (std::string line; std::getline(lines, line);)
        result.push_back(line);
    return result;
}

// The "text" of every POST, as Python's json module reads the body: a body
// that is not valid JSON, or not an object with a text, fails the parse.
inline std::vector<std::string> webhookTexts(const std::string& file) {
    const std::string script =
        "import json,sys\n"
        "out = open(sys.argv[2], 'wb')\n"
        "for line in open(sys.argv[1]):\n"
        "    r = json.loads(line)\n"
        "    if r['method'] == 'POST':\n"
        "        assert r['content_type'] == 'application/json; charset=utf-8'\n"
        "        doc = json.loads(r['body'])\n"
        "        assert list(doc) == ['text']\n"
        "        out.write(doc['text'].encode('utf-8') + b'\\0')\n";
    const std::string out = file + ".texts";
    writeFile(file + ".py", script);
    const std::string command = "/usr/bin/python3 '" + file + ".py' '" + file + "' '" + out + "'";
    if (!pathExists(file) || std::system(command.c_str()) != 0)
        return {"no valid JSON"};
    std::vector<std::string> texts;
    std::istringstream parts(readFile(out));
    for (std::string text; std::getline(parts, text, '\0');)
        texts.push_back(text);
    return texts;
}

// Texts as the default "text" format sends them: "&", "<" and ">" as Slack's
// entities (texts without an "@" that starts a word, which gains a joiner).
inline std::vector<std::string> slackEscaped(const std::vector<std::string>& texts) {
    std::vector<std::string> escaped;
    for (const std::string& text : texts) {
        std::string out;
        for (const char c : text)
            out += c == '&' ? "&amp;" : c == '<' ? "&lt;" : c == '>' ? "&gt;" : std::string(1, c);
        escaped.push_back(out);
    }
    return escaped;
}
