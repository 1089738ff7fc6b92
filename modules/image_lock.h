// The image module's flash lock, shared by its firmware and identity halves.
#pragma once
#include <mutex>

// Guards the flash: identity block writes and partition writes. Taken after
// the upload lock, where that is held.
std::mutex& image_flash_mutex();
