#pragma once
// What a cycle does with each path of a folder row, from the two trees.

#include "site/site_tree.h"

#include <string>
#include <vector>

struct SiteFinding {
    enum class Kind {
        Compare,        // a file on both sides: fetch and compare
        Missing,        // a master file the server lacks
        MissingFolder,  // a master folder the server lacks, with everything below
        Unknown,        // a server file the master lacks
        UnknownFolder,  // a server folder the master lacks, with everything below
        UnknownLink,    // a server link the master lacks: never followed nor removed
        LeftoverUpload, // our own hidden copy of a broken upload of a master file
        LocalLink,      // a link in the master folder: never followed
        KindConflict    // a file on one side where the other has a folder or link
    };
    Kind kind;
    std::string path; // relative to the row's folder
    // For the folder kinds: the paths below, files and folders, parents first.
    std::vector<std::string> below;
    std::int64_t localSize = -1;
    std::int64_t remoteSize = -1;
    bool doubtful = false; // from a listing that held lines not understood
};

// The findings in path order. Paths below a folder that one side could not
// read are left out, since nothing is known about them.
std::vector<SiteFinding> classifySite(const SiteTree& local, const SiteTree& remote);
