// Where the log finds its debug settings file and puts its request dumps. The settings hand both
// over whenever they are loaded or replaced, so the log never asks the settings for anything.
#pragma once

#include <string>

void SetLogPlaces(const std::string &debug_conf, const std::string &packet_dump_dir);
