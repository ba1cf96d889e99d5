# Array primitives as games ask for them (array.solid, .sprite, .label,
# .line, .border) and as the typed outputs collections mark them. The
# conversion happens in place (Kor::Primitive).
class Array
  [:solid, :sprite, :label, :line, :border].each do |kind|
    define_method("#{kind}!".to_sym) { Kor::Primitive.convert!(self, kind) }
    define_method(kind) { Kor::Primitive.convert!(self, kind) }
    define_method("mark_as_#{kind}!".to_sym) { Kor::Primitive.convert!(self, kind) }
  end
end

class Array
  alias __concat_one concat

  # Any number of Arrays, appended in order (an Array given twice, or self,
  # is appended as it was before the call).
  def concat *arrays
    return __concat_one(arrays[0]) if arrays.size == 1
    arrays.map { |array| array.to_ary.dup }.each { |array| __concat_one(array) }
    self
  end
end

class Array
  alias __flatten_to flatten
  alias __flatten_to! flatten!

  # A negative level flattens all the way, as no level does.
  def flatten level = -1
    level.is_a?(Integer) && level < 0 ? __flatten_to : __flatten_to(level)
  end

  def flatten! level = -1
    level.is_a?(Integer) && level < 0 ? __flatten_to! : __flatten_to!(level)
  end
end
