# Vectors and matrices: the native MatrixFunctions against the same computations
# written in plain Ruby, the operand rules (nil, mixed shapes, numbers), the
# singular and unimplemented inverses, and the operators of the value classes.

# The reference: plain Ruby on Arrays of Floats (a vector is [x, y, ...], a
# matrix an Array of rows).
module MatrixReference
  KEYS = [:x, :y, :z, :w]

  def self.number value
    value.is_a?(Integer) || value.is_a?(Float) ? value.to_f : 0.0
  end

  # Vec/Mat objects as Arrays, as the native side reads them.
  def self.plain value
    case value
    when Vec2 then KEYS.first(2).map { |k| number(value[k]) }
    when Vec3 then KEYS.first(3).map { |k| number(value[k]) }
    when Vec4 then KEYS.first(4).map { |k| number(value[k]) }
    when Mat2, Mat3, Mat4
      n = value.is_a?(Mat2) ? 2 : value.is_a?(Mat3) ? 3 : 4
      (0...n).map { |i| value[i].is_a?(Hash) ? KEYS.first(n).map { |k| number(value[i][k]) } : [0.0] * n }
    else value
    end
  end

  def self.vec_add(a, b) a.each_with_index.map { |x, i| x + b[i] } end
  def self.mat_add(a, b) a.each_with_index.map { |row, i| vec_add(row, b[i]) } end
  def self.vec_mul(a, b) a.each_with_index.map { |x, i| x * b[i] } end
  def self.dot(a, b) a.each_with_index.inject(0.0) { |sum, (x, i)| sum + x * b[i] } end
  def self.mat_vec(m, v) m.map { |row| dot(row, v) } end

  def self.mat_mul a, b
    n = a.length
    (0...n).map { |i| (0...n).map { |j| (0...n).inject(0.0) { |sum, k| sum + a[i][k] * b[k][j] } } }
  end

  def self.cross a, b
    [a[1] * b[2] - a[2] * b[1], a[2] * b[0] - a[0] * b[2], a[0] * b[1] - a[1] * b[0]]
  end

  def self.distance(a, b) Math.sqrt(a.each_with_index.inject(0.0) { |sum, (x, i)| sum + (x - b[i])**2 }) end
  def self.normalize(v) len = Math.sqrt(dot(v, v)); v.map { |x| x / len } end
  def self.transpose(m) (0...3).map { |i| (0...3).map { |j| m[j][i] } } end

  # Laplace expansion along the first row, any size.
  def self.determinant m
    return m[0][0] if m.length == 1
    (0...m.length).inject(0.0) do |sum, j|
      minor = m[1..-1].map { |row| row.each_with_index.reject { |_, k| k == j }.map(&:first) }
      sum + (j % 2 == 0 ? 1 : -1) * m[0][j] * determinant(minor)
    end
  end

  def self.inverse2 m
    det = m[0][0] * m[1][1] - m[0][1] * m[1][0]
    [[m[1][1] / det, -m[0][1] / det], [-m[1][0] / det, m[0][0] / det]]
  end
end

def matrix_close? actual, expected, tolerance = 1e-4
  actual = MatrixReference.plain(actual)
  return actual.length == expected.length && actual.zip(expected).all? { |a, e| matrix_close?(a, e, tolerance) } if expected.is_a?(Array)
  return false unless actual.is_a?(Float)
  (actual - expected).abs <= tolerance * [1.0, expected.abs].max
end

def matrix_random_vector random, n
  MatrixFunctions.send("vec#{n}", *Array.new(n) { (random.rand * 20 - 10).round(3) })
end

def matrix_random_matrix random, n
  MatrixFunctions.send("mat#{n}", *Array.new(n * n) { (random.rand * 20 - 10).round(3) })
end

def test_matrix_constructors_keep_values_and_count_arguments args, assert
  v = vec2(1, 2)
  assert.equal! v.class, Vec2
  assert.equal! [v[:x], v[:y]], [1, 2], "Integers are kept, not converted"
  assert.true! v.is_a?(Hash)
  assert.equal! vec4(1, "a", nil, :s).values, [1, "a", nil, :s], "any object is stored as given"
  m = mat4(*(1..16).to_a)
  assert.equal! m.class, Mat4
  assert.equal! m.keys, [0, 1, 2, 3]
  assert.equal! m.values.map(&:class), [Vec4, Vec4, Vec4, Vec4]
  assert.equal! m[2], { x: 9, y: 10, z: 11, w: 12 }
  assert.equal! mat3(*(1..9).to_a)[1].class, Vec3
  assert.equal! mat2(1, 2, 3, 4)[1], { x: 3, y: 4 }

  [[:vec2, 2], [:vec3, 3], [:vec4, 4], [:mat2, 4], [:mat3, 9], [:mat4, 16]].each do |name, count|
    [count - 1, count + 1, 0].each do |given|
      error = begin
        Matrix.send(name, *Array.new(given, 1))
        nil
      rescue ArgumentError => e
        e.message
      end
      assert.equal! error, "~#{name}~ must be given #{count} arguments.", "#{name} with #{given} values"
    end
  end
end

def test_matrix_results_agree_with_plain_ruby args, assert
  random = Random.new(1234)
  ref = MatrixReference
  failures = []
  check = lambda do |name, actual, expected|
    failures << "#{name}: #{actual.inspect} expected #{expected.inspect}" unless matrix_close?(actual, expected)
  end
  [2, 3, 4].each do |n|
    5.times do |round|
      a = matrix_random_matrix(random, n)
      b = matrix_random_matrix(random, n)
      c = matrix_random_matrix(random, n)
      u = matrix_random_vector(random, n)
      v = matrix_random_vector(random, n)
      pa, pb, pc, pu, pv = [a, b, c, u, v].map { |x| ref.plain(x) }
      tag = "n=#{n} round #{round}"
      check.call("add vectors #{tag}", Matrix.add(u, v), ref.vec_add(pu, pv))
      check.call("add matrices #{tag}", Matrix.add(a, b, c), ref.mat_add(ref.mat_add(pa, pb), pc))
      check.call("mul vectors #{tag}", Matrix.mul(u, v), ref.vec_mul(pu, pv))
      check.call("mul vector by matrix #{tag}", Matrix.mul(u, a), ref.mat_vec(pa, pu))
      check.call("mul vector through two #{tag}", Matrix.mul(u, a, b), ref.mat_vec(pb, ref.mat_vec(pa, pu)))
      check.call("mul matrices #{tag}", Matrix.mul(a, b, c), ref.mat_mul(ref.mat_mul(pa, pb), pc))
      check.call("dot #{tag}", Matrix.dot(u, v), ref.dot(pu, pv))
      check.call("distance #{tag}", Matrix.distance(u, v), ref.distance(pu, pv))
      check.call("normalize #{tag}", Matrix.normalize(u), ref.normalize(pu))
      # Determinants of products of values up to 10 reach thousands: compare
      # relative to the size of the terms.
      det = ref.determinant(pa)
      failures << "determinant #{tag}" unless (Matrix.determinant(a) - det).abs <= 1e-3 * [1.0, det.abs, 10.0**n].max
      if n == 3
        check.call("cross #{tag}", Matrix.cross(u, v), ref.cross(pu, pv))
        w = matrix_random_vector(random, 3)
        check.call("cross of three #{tag}", Matrix.cross(u, v, w), ref.cross(ref.cross(pu, pv), ref.plain(w)))
        check.call("transpose #{tag}", Matrix.transpose(a), ref.transpose(pa))
      end
      if n == 2
        check.call("inverse #{tag}", Matrix.inverse(a), ref.inverse2(pa))
        check.call("inverse times matrix #{tag}", Matrix.mul(Matrix.inverse(a), a), [[1.0, 0.0], [0.0, 1.0]])
      end
    end
  end
  assert.equal! failures, []
end

def test_matrix_values_of_the_documented_cases args, assert
  cases = [
    ["add skips nil", -> { Matrix.add(vec2(1, 2), nil, vec2(3, 4)) }, Vec2, [4.0, 6.0]],
    ["add of numbers is a Float", -> { Matrix.add(1, 2) }, Float, 3.0],
    ["mul of numbers is a Float", -> { Matrix.mul(2, 3, 0.5) }, Float, 3.0],
    ["swap matrix", -> { Matrix.mul(vec2(1, 0), mat2(0, 1, 1, 0)) }, Vec2, [0.0, 1.0]],
    ["matrix product", -> { Matrix.mul(mat2(1, 2, 3, 4), mat2(5, 6, 7, 8)) }, Mat2, [[19.0, 22.0], [43.0, 50.0]]],
    ["cross", -> { Matrix.cross(vec3(1, 0, 0), vec3(0, 1, 0)) }, Vec3, [0.0, 0.0, 1.0]],
    ["determinant mat2", -> { Matrix.determinant(mat2(1, 2, 3, 4)) }, Float, -2.0],
    ["determinant mat3", -> { Matrix.determinant(mat3(2, 0, 1, 1, 3, 2, 1, 1, 2)) }, Float, 6.0],
    ["determinant mat4", -> { Matrix.determinant(mat4(1, 2, 3, 4, 5, 6, 7, 8, 2, 6, 4, 8, 3, 1, 1, 2)) }, Float, 72.0],
    ["determinant of a non-matrix", -> { Matrix.determinant("matrix") }, Float, 0.0],
    ["normalize", -> { Matrix.normalize(vec2(3, 4)) }, Vec2, [0.6, 0.8]],
    ["distance", -> { Matrix.distance(vec3(1, 2, 3), vec3(4, 6, 3)) }, Float, 5.0],
    ["dot", -> { Matrix.dot(nil, vec2(1, 2), nil, vec2(3, 4)) }, Float, 11.0],
    ["missing and odd components read as 0", -> { Matrix.add(vec3(1, nil, "2"), vec3(1, 1, 1)) }, Vec3, [2.0, 1.0, 1.0]],
    ["transpose reads a Mat2 as 3x3", -> { Matrix.transpose(mat2(1, 2, 3, 4)) }, Mat3,
     [[1.0, 3.0, 0.0], [2.0, 4.0, 0.0], [0.0, 0.0, 0.0]]],
  ]
  cases.each do |name, call, klass, expected|
    result = call.call
    assert.equal! result.class, klass, name
    assert.true! matrix_close?(result, expected, 1e-6), "#{name}: #{result.inspect}"
  end
end

def test_matrix_operands_without_a_result_give_nil args, assert
  u = vec2(1, 2)
  cases = [
    ["add of vectors of two sizes", -> { Matrix.add(vec2(1, 2), vec3(1, 2, 3)) }],
    ["add of a vector and a matrix", -> { Matrix.add(vec2(1, 2), mat2(1, 2, 3, 4)) }],
    ["add of a number and a vector", -> { Matrix.add(1, vec2(1, 2)) }],
    ["add of nothing", -> { Matrix.add(nil, nil) }],
    ["mul of a number and a vector", -> { Matrix.mul(2, vec2(1, 1)) }],
    ["mul of a vector and a number", -> { Matrix.mul(vec2(1, 1), 2) }],
    ["mul with nil last", -> { Matrix.mul(vec2(1, 1), nil) }],
    ["mul with nil first", -> { Matrix.mul(nil, vec2(1, 1)) }],
    ["mul of nothing", -> { Matrix.mul }],
    ["mul of a Mat3 and a Vec2", -> { Matrix.mul(mat3(*(1..9).to_a), vec2(1, 2)) }],
    ["mul of a Vec2 and a Mat3", -> { Matrix.mul(vec2(1, 2), mat3(*(1..9).to_a)) }],
    ["mul of a matrix by a vector (the vector comes first)", -> { Matrix.mul(mat2(1, 2, 3, 4), vec2(1, 2)) }],
    ["mul of a Mat2 and a Mat3", -> { Matrix.mul(mat2(1, 2, 3, 4), mat3(*(1..9).to_a)) }],
    ["mul of strings", -> { Matrix.mul("a", "b") }],
    ["dot of two sizes", -> { Matrix.dot(vec2(1, 2), vec3(1, 2, 3)) }],
    ["dot of matrices", -> { Matrix.dot(mat2(1, 2, 3, 4), mat2(1, 2, 3, 4)) }],
    ["dot of nothing", -> { Matrix.dot }],
    ["cross of a Vec2", -> { Matrix.cross(vec3(1, 0, 0), vec2(0, 1)) }],
    ["cross of nothing", -> { Matrix.cross(nil) }],
    ["distance of two sizes", -> { Matrix.distance(vec2(1, 2), vec3(1, 2, 3)) }],
    ["normalize of a number", -> { Matrix.normalize(5) }],
    ["normalize of a matrix", -> { Matrix.normalize(mat2(1, 2, 3, 4)) }],
    ["normalize! of nil", -> { Matrix.normalize!(nil) }],
    ["inverse of a singular Mat2", -> { Matrix.inverse(mat2(1, 2, 2, 4)) }],
    ["inverse of a zero Mat2", -> { Matrix.inverse(mat2(0, 0, 0, 0)) }],
    ["inverse whose elements overflow", -> { Matrix.inverse(mat2(1e-30, 0, 0, 1e-30)) }],
    ["inverse with an infinite determinant", -> { Matrix.inverse(mat2(1e30, 0, 0, 1e30)) }],
    ["inverse of a vector", -> { Matrix.inverse(vec2(1, 2)) }],
  ]
  cases.each { |name, call| assert.equal! call.call, nil, name }

  # A single operand is the answer itself.
  assert.true! Matrix.add(nil, u).equal?(u), "add of one operand"
  assert.true! Matrix.dot(u, nil).equal?(u), "dot of one operand"
  copy = Matrix.mul(u)
  assert.false! copy.equal?(u), "mul copies its single vector"
  assert.equal! copy, { x: 1.0, y: 2.0 }
end

def test_matrix_errors_of_the_unimplemented_inverses_and_arguments args, assert
  [[mat3(*(1..9).to_a), "~inverse~ for ~mat3~ not implemented yet."],
   [mat4(*(1..16).to_a), "~inverse~ for ~mat4~ not implemented yet."]].each do |matrix, message|
    error = begin
      Matrix.inverse(matrix)
      nil
    rescue ArgumentError => e
      e.message
    end
    assert.equal! error, message
  end
  assert.raises!(ArgumentError, "distance takes two vectors") { Matrix.distance(vec2(1, 2)) }
  assert.raises!(ArgumentError, "transpose of a non-matrix") { Matrix.transpose(nil) }
end

def test_matrix_operands_stay_unchanged_and_normalize_bang_writes_back args, assert
  u = vec2(3, 4)
  m = mat2(1, 2, 3, 4)
  Matrix.add(u, u)
  Matrix.mul(u, m)
  Matrix.mul(m, m)
  Matrix.normalize(u)
  Matrix.inverse(m)
  assert.equal! u, { x: 3, y: 4 }
  assert.equal! m, { 0 => { x: 1, y: 2 }, 1 => { x: 3, y: 4 } }

  result = Matrix.normalize!(u)
  assert.true! result.equal?(u), "normalize! answers the same vector"
  assert.true! matrix_close?(u, [0.6, 0.8], 1e-6)

  # The documented zero-vector case: a division by a zero length.
  zero = Matrix.normalize(vec2(0, 0))
  assert.false! zero[:x].finite?
end

class MatrixTestPosition < Vec2
end

class MatrixTestUser
  include MatrixFunctions
  def step
    mul(vec2(1, 0), mat2(0, -1, 1, 0))
  end
end

def test_matrix_operators_subclasses_and_the_ways_to_call args, assert
  assert.equal! vec2(1, 2) + vec2(3, 4), { x: 4.0, y: 6.0 }
  sum = vec2(1, 2) + vec2(3, 4)
  assert.equal! sum.class, Vec2
  assert.equal! vec3(1, 2, 3) * vec3(2, 2, 2), { x: 2.0, y: 4.0, z: 6.0 }
  assert.equal! mat2(1, 2, 3, 4) * mat2(5, 6, 7, 8), Matrix.mul(mat2(1, 2, 3, 4), mat2(5, 6, 7, 8))
  assert.equal! vec2(1, 0) * mat2(0, 1, 1, 0), { x: 0.0, y: 1.0 }
  assert.equal! vec2(1, 2) + vec3(1, 2, 3), nil
  assert.equal! mat2(1, 2, 3, 4) + mat2(1, 1, 1, 1), { 0 => { x: 2.0, y: 3.0 }, 1 => { x: 4.0, y: 5.0 } }

  position = MatrixTestPosition.new.merge!(x: 3, y: 4)
  position = MatrixTestPosition[x: 3, y: 4] unless position.is_a?(MatrixTestPosition)
  assert.equal! Matrix.add(position, vec2(1, 1)), { x: 4.0, y: 5.0 }, "a subclass counts as its class"
  assert.equal! Matrix.normalize(position).class, MatrixTestPosition, "normalize keeps the vector's class"

  assert.equal! MatrixTestUser.new.step, { x: 0.0, y: 1.0 }, "as instance methods of an includer"
  assert.equal! MatrixFunctions.dot(vec2(1, 1), vec2(2, 2)), 4.0, "on the module itself"
  assert.false!({}.respond_to?(:normalize), "Hashes keep their attribute readers")
end
