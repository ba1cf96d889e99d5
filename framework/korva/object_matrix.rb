# Vectors and matrices as Hashes: a Vec2 holds :x and :y (Vec3 adds :z, Vec4 :w);
# a Mat2, Mat3 or Mat4 holds its rows under 0, 1 (2, 3), each a vector of its
# size. The functions of MatrixFunctions (vec2 .. mat4, add, mul, dot, cross,
# distance, normalize, normalize!, determinant, inverse, transpose) are native;
# they are reachable as Matrix.mul(...), from anything that includes or extends
# the module, and at the top level of a game (vec2(1, 2) in tick).
module MatrixFunctions
end

class Matrix
  extend MatrixFunctions
end

# + and * of the value classes: the sum and product of Matrix.add and
# Matrix.mul (nil for operands that have none, such as a Vec2 and a Vec3).
module MatrixOperators
  def + other
    Matrix.add(self, other)
  end

  def * other
    Matrix.mul(self, other)
  end
end

class Vec2 < Hash
  include MatrixOperators
end

class Vec3 < Hash
  include MatrixOperators
end

class Vec4 < Hash
  include MatrixOperators
end

class Mat2 < Hash
  include MatrixOperators
end

class Mat3 < Hash
  include MatrixOperators
end

class Mat4 < Hash
  include MatrixOperators
end

# Only the top-level object: included into Object, names such as distance or
# normalize would shadow the attribute readers of Hashes and entities.
$top_level.extend MatrixFunctions if $top_level
