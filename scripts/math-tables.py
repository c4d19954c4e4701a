#!/usr/bin/python3
"""Prints the constant tables of kernels/elementary_tables.h as hexadecimal floating-point
literals, computed with mpmath at 300 bits and rounded to nearest double.

    scripts/math-tables.py > /tmp/tables.inc
    scripts/math-tables.py --check kernels/elementary_tables.h

The program's tables were made by this script; paste its output over the
block between the "tables" markers if a table ever has to change. --check
compares that block of the header with a fresh computation and fails, showing
the difference, when they differ. mpmath is Debian's python3-mpmath, hence
Debian's own interpreter."""
import contextlib
import difflib
import io
import sys

from mpmath import mp, mpf, tanh, log, ln2, floor, pi, sin, cos

mp.prec = 300


def hexd(v):
    return float(v).hex().replace('0x1.0000000000000p', '0x1p')


def rounded_bits(v, bits):
    """v rounded to `bits` significant bits (a double whose products with
    small integers are exact)."""
    e = int(floor(log(abs(v), 2)))
    q = mpf(2) ** (e - bits + 1)
    return mp.nint(v / q) * q


def tanh_taylor(c, n):
    a = [tanh(c), 1 - tanh(c) ** 2]
    for k in range(1, n):
        a.append(-sum(a[i] * a[k - i] for i in range(k + 1)) / (k + 1))
    return a


def print_tables():
    N = 128
    print('// tables: made by scripts/math-tables.py')
    print('// 2^(j/128) = expTable[j].hi + expTable[j].lo')
    print('constexpr pair expTable[128] = {')
    for j in range(N):
        t = mpf(2) ** (mpf(j) / N)
        hi = mpf(float(t))
        print(f'    {{{hexd(hi)}, {hexd(t - hi)}}},')
    print('};')

    ln2N = ln2 / N
    hi = rounded_bits(ln2N, 35)
    print(f'constexpr double ln2By128Hi = {hexd(hi)};  // 35 bits: k·hi is exact')
    print(f'constexpr double ln2By128Lo = {hexd(ln2N - hi)};')
    print(f'constexpr double by128Ln2 = {hexd(N / ln2)};')
    l10 = log(2, 10) / N
    hi = rounded_bits(l10, 35)
    print(f'constexpr double log10Of2By128Hi = {hexd(hi)};')
    print(f'constexpr double log10Of2By128Lo = {hexd(l10 - hi)};')
    print(f'constexpr double by128Log10Of2 = {hexd(N / log(2, 10))};')
    print(f'constexpr double ln10 = {hexd(log(10))};')

    hi = rounded_bits(ln2, 42)
    print(f'constexpr double ln2Hi = {hexd(hi)};  // 42 bits: e·ln2Hi + logTable[j].hi is exact')
    print(f'constexpr double ln2Lo = {hexd(ln2 - hi)};')
    il = 1 / log(10)
    ilh = rounded_bits(il, 26)
    print(f'constexpr double invLn10Hi = {hexd(ilh)};  // 26 bits: products with a split double are exact')
    print(f'constexpr double invLn10Lo = {hexd(il - ilh)};')

    print('// F = 1 + j/128, 1/F and ln F = hi + lo, hi a multiple of 2^-42')
    print('constexpr logEntry logTable[129] = {')
    for j in range(N + 1):
        F = 1 + mpf(j) / N
        lf = log(F)
        q = mpf(2) ** -42
        hi = mp.nint(lf / q) * q
        print(f'    {{{hexd(F)}, {hexd(1 / F)}, {hexd(hi)}, {hexd(lf - hi)}}},')
    print('};')

    DEG = 9
    print(f'// tanh(c + d) = hi + lo + a[0]·d + … + a[{DEG - 1}]·d^{DEG}: first about 0 for |x| < 2^-6, then about')
    print('// the centre c of each sixteenth of the binades [2^-6, 2)')
    print('constexpr tanhEntry tanhTable[113] = {')
    a = tanh_taylor(mpf(0), DEG)
    print(f'    {{0x0.0p+0, 0x0.0p+0, 0x0.0p+0, {{' + ', '.join(hexd(v) for v in a[1:]) + '}},')
    for e in range(-6, 1):
        b = mpf(2) ** e
        for m in range(16):
            c = b * (1 + (mpf(m) + mpf(0.5)) / 16)
            a = tanh_taylor(c, DEG)
            hi = mpf(float(a[0]))
            coef = ', '.join(hexd(v) for v in a[1:])
            print(f'    {{{hexd(c)}, {hexd(hi)}, {hexd(a[0] - hi)}, {{{coef}}}}},')
    print('};')

    # sin and cos: π/2 in four parts, the first three of 33 bits (k·part exact for
    # |k| < 2^20), and sin and cos at every 64th up to π/4.
    half = pi / 2
    rest = half
    parts = []
    for i in range(3):
        v = rounded_bits(rest, 33)
        parts.append(v)
        rest -= v
    parts.append(mpf(float(rest)))
    print(f'constexpr double twoByPi = {hexd(2 / pi)};')
    print('constexpr double halfPi[4] = {' + ', '.join(hexd(v) for v in parts) + '};')
    print('// sin and cos of c = j/64: hi + lo each, and cos c − 1')
    print('constexpr sinCosEntry sinCosTable[53] = {')
    for j in range(53):
        c = mpf(j) / 64
        sv, cv = sin(c), cos(c)
        sh, ch = mpf(float(sv)), mpf(float(cv))
        print(f'    {{{hexd(sh)}, {hexd(sv - sh)}, {hexd(ch)}, {hexd(cv - ch)}, {hexd(cv - 1)}}},')
    print('};')
    print('// end of tables')


def block_of(header):
    """The lines from the "tables" marker to the "end of tables" one."""
    lines = open(header, encoding='utf-8').read().splitlines(keepends=True)
    try:
        start = next(i for i, l in enumerate(lines) if l.startswith('// tables: made by'))
        end = next(i for i, l in enumerate(lines) if i > start and l.startswith('// end of tables'))
    except StopIteration:
        sys.exit(f'{header}: no block between the "tables" markers')
    return lines[start:end + 1]


def main(argv):
    if not argv:
        print_tables()
        return 0
    if len(argv) != 2 or argv[0] != '--check':
        print('usage: math-tables.py [--check HEADER]', file=sys.stderr)
        return 2
    fresh = io.StringIO()
    with contextlib.redirect_stdout(fresh):
        print_tables()
    want = fresh.getvalue().splitlines(keepends=True)
    have = block_of(argv[1])
    if have == want:
        print(f'{argv[1]}: the tables are what mpmath computes ({len(want)} lines)')
        return 0
    sys.stdout.writelines(difflib.unified_diff(have, want, argv[1], 'mpmath'))
    print(f'{argv[1]}: the tables differ from what mpmath computes', file=sys.stderr)
    return 1


if __name__ == '__main__':
    sys.exit(main(sys.argv[1:]))
