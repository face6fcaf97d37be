/*
 * Builds a DOS program's environment block in one pass over the texts.
 */
#include "dos/dos_environment.h"

namespace korvan {

std::vector<std::uint8_t> PackEnvironmentBlock(const std::vector<std::string>& texts, std::string_view programPath) {
  std::vector<std::uint8_t> block;
  for (const std::string& text : texts) {
    // One byte stays reserved for the empty text that ends the list; a shorter text later may
    // still fit.
    if (block.size() + text.size() + 1 > kEnvironmentTextBytes - 1) continue;
    block.insert(block.end(), text.begin(), text.end());
    block.push_back(0);
  }
  if (block.empty()) block.push_back(0);
  block.push_back(0);
  block.push_back(1);
  block.push_back(0);
  block.insert(block.end(), programPath.begin(), programPath.end());
  block.push_back(0);
  return block;
}

}  // namespace korvan
