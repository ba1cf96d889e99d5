// Vectors and matrices: the native functions of the script module MatrixFunctions
// (constructors vec2 .. mat4, add, mul, dot, cross, distance, normalize,
// normalize!, determinant, inverse, transpose), each on the module's singleton and
// as an instance method, with the class Matrix extended by the module. ffi_init
// runs ffi_init_matrix after the framework image, which defines the value classes
// Vec2 .. Mat4 (Hash subclasses) and their operators; classes the framework left
// out are defined here as plain Hash subclasses.
#pragma once

#include <mruby.h>

struct game_context;

// Finds or defines Vec2 .. Mat4, records them in the game record (the functions
// read them from there) and defines the module functions.
void ffi_init_matrix(mrb_state *mrb, game_context *game);
