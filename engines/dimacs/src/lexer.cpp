#include "dimacs/lexer.h"

namespace dimacs {

UnexpectedCharacter::UnexpectedCharacter(int byte)
    : InputError(byte == END_OF_INPUT
                     ? std::string("Parsing Error. Unexpected character: ")
                     : std::string("Parsing Error. Unexpected character: ") + static_cast<char>(byte)),
      byte_(byte) {}

void throw_unexpected(int byte) { throw UnexpectedCharacter(byte); }

// `text` is a prefix of a longer line whose next byte is `next_byte`. When
// the cut falls inside a UTF-8 sequence (the next byte continues a lead byte
// that announces more bytes than the prefix holds), the partial sequence is
// dropped. Bytes that are not UTF-8 at all are left as they are.
std::size_t utf8_safe_cut(const unsigned char* text, std::size_t length, int next_byte) {
    if ((next_byte & 0xC0) != 0x80) return length;
    std::size_t start = length;
    int continuation = 0;
    while (start > 0 && continuation < 3 && (text[start - 1] & 0xC0) == 0x80) {
        --start;
        ++continuation;
    }
    if (start == 0) return length;
    const unsigned char lead = text[start - 1];
    std::size_t expected = 0;
    if (lead >= 0xC2 && lead <= 0xDF)
        expected = 2;
    else if (lead >= 0xE0 && lead <= 0xEF)
        expected = 3;
    else if (lead >= 0xF0 && lead <= 0xF4)
        expected = 4;
    else
        return length;
    const std::size_t present = static_cast<std::size_t>(continuation) + 1;
    return present < expected ? start - 1 : length;
}

}  // namespace dimacs
