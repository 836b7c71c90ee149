// The experiment behind the forwarding probes: chains through one memory slot (a store of a value,
// a load of it back, an addition), 8 to 32 links a loop, each timed every 50 ms as the probes
// time theirs (N loops and 2N, the difference over the links), in counter clocks a link, one
// line a sample. A native Linux program, built and run as
//
//   g++ -O2 -o forwarding_capacity forwarding_capacity.cpp
//   taskset -c 0 ./forwarding_capacity 60 > forwarding_capacity.txt
//
// On a Zen 3 core a link takes a cycle where the processor hands each stored value straight to
// its load, some seven where it goes through the store queue; which chains are handed straight
// through says how many store and load pairs the core renames at that moment.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <x86intrin.h>

extern "C" std::size_t chain8(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain10(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain12(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain14(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain16(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain24(std::size_t loops, std::uint64_t* slot);
extern "C" std::size_t chain32(std::size_t loops, std::uint64_t* slot);

__asm__(".text\n"
    ".p2align 6\n.globl chain8\nchain8:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 8\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain10\nchain10:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 10\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain12\nchain12:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 12\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain14\nchain14:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 14\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain16\nchain16:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 16\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain24\nchain24:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 24\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
    ".p2align 6\n.globl chain32\nchain32:\n\txor %eax, %eax\n\tmov $1, %r8d\n\tmov %rdi, %r9\n1:\n\t.rept 32\n\tmov %rax, (%rsi)\n\tmov (%rsi), %rax\n\tadd %r8, %rax\n\t.endr\n\tdec %r9\n\tjnz 1b\n\tret\n"
);

alignas(64) static std::uint64_t slot[8];

static double per_link(std::size_t (*chain)(std::size_t, std::uint64_t*), int links) {
  std::uint64_t once = ~0ull, twice = ~0ull;
  const std::size_t loops = 32000 / links;
  for (int repeat = 0; repeat < 3; ++repeat) {
    std::uint64_t start = __rdtsc();
    chain(loops, slot);
    std::uint64_t t = __rdtsc() - start;
    if (t < once) once = t;
    start = __rdtsc();
    chain(2 * loops, slot);
    t = __rdtsc() - start;
    if (t < twice) twice = t;
  }
  return static_cast<double>(twice - once) / (loops * links);
}

int main(int argc, char** argv) {
  double seconds = argc > 1 ? std::atof(argv[1]) : 10;
  // The counter's rate, roughly, to space the samples: a second of it against the wall clock.
  std::uint64_t end = __rdtsc() + static_cast<std::uint64_t>(seconds * 2.445e9);
  std::printf("links8 links10 links12 links14 links16 links24 links32\n");
  while (__rdtsc() < end) {
    std::printf("%.2f ", per_link(chain8, 8)); std::printf("%.2f ", per_link(chain10, 10)); std::printf("%.2f ", per_link(chain12, 12)); std::printf("%.2f ", per_link(chain14, 14)); std::printf("%.2f ", per_link(chain16, 16)); std::printf("%.2f ", per_link(chain24, 24)); std::printf("%.2f ", per_link(chain32, 32));
    std::printf("\n");
    std::fflush(stdout);
    std::uint64_t wait = __rdtsc() + 2445000ull * 50;
    while (__rdtsc() < wait) {
    }
  }
}
