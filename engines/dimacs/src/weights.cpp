/*
 * Adds decimal numbers digit by digit from the right, and joins the 128-bit and the decimal part
 * of a sum only when its text is asked for.
 */
#include "dimacs/weights.h"

#include <algorithm>

namespace dimacs {

void add_decimal(std::string& total, const std::string& digits) {
    if (total.size() < digits.size()) total.insert(0, digits.size() - total.size(), '0');
    int carry = 0;
    std::size_t i = total.size();
    std::size_t j = digits.size();
    while (i > 0) {
        --i;
        int digit = total[i] - '0' + carry;
        // With the shorter number used up and no carry left, the remaining digits already stand.
        if (j > 0) digit += digits[--j] - '0';
        else if (carry == 0) break;
        carry = digit >= 10 ? 1 : 0;
        total[i] = static_cast<char>('0' + digit - 10 * carry);
    }
    // A carry out of the top digit lengthens the number: 999 plus 1 becomes 000, then 1000.
    if (carry) total.insert(total.begin(), '1');
}

void ExactSum::add(const std::string& digits) { add_decimal(wide_, digits); }

std::string ExactSum::decimal() const {
    std::string narrow;
    unsigned __int128 rest = narrow_;
    do {
        narrow.push_back(static_cast<char>('0' + static_cast<int>(rest % 10)));
        rest /= 10;
    } while (rest != 0);
    std::reverse(narrow.begin(), narrow.end());
    if (wide_.empty()) return narrow;
    std::string total = wide_;
    add_decimal(total, narrow);
    return total;
}

}  // namespace dimacs
