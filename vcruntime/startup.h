// What both start-ups share: the bounds of the static constructors' table and the cookie.
#pragma once

typedef void(__cdecl* StaticConstructor)();

extern "C" {
void __cdecl __security_init_cookie();
int main(int argc, char** argv, char** environment);
}

// Runs, in order, the constructors that the compiler lists between the two bounds.
void run_static_constructors();
