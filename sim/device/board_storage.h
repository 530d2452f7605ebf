/**
 * @file board_storage.h
 * What the board directory holds across restarts: the flash images, written
 * through on every operation, and a lock so that one device at a time uses them.
 */
#pragma once

#include <string>

namespace sim::device {

/** Locks `dir` for this process and attaches the flash images in it (created erased when absent).
 * False with a message naming the directory or file when another device holds it or an image is
 * unusable (wrong size: left untouched). */
bool board_storage_open(const std::string& dir, std::string* error);

}  // namespace sim::device
