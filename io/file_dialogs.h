// Screens around the files the user names.
#pragma once

// "Could not create file!!" is shown by show_create_file_error, declared
// with the file-name helper of the recordings.
#include "io/raw_recording.h"
