# Array, Hash, Enumerable and Enumerator behaviour as Ruby (CRuby 3.1) has it
# where the interpreter's own methods differ: implicit conversions (to_int,
# to_ary, to_hash), the errors Ruby raises, frozen receivers, and Enumerators
# that know their size.
module Kor
  # A KeyError made without a receiver or key.
  KEY_ERROR_UNSET = Object.new

  # The Integer a count or an index stands for (Ruby's implicit conversion).
  def self.__to_int value
    Integer.__to_int(value)
  end

  # The Array value stands for, or nil when it does not convert (to_ary
  # missing or answering nil).
  def self.__check_array value
    return value if Array === value
    return nil unless value.respond_to?(:to_ary, true)
    result = value.to_ary
    return nil if result.nil?
    return result if result.is_a?(Array)
    raise TypeError, "can't convert #{value.class} to Array (#{value.class}#to_ary gives #{result.class})"
  end

  def self.__to_hash value
    return value if value.is_a?(Hash)
    unless value.respond_to?(:to_hash)
      raise TypeError, "no implicit conversion of #{value.nil? ? 'nil' : value.class} into Hash"
    end
    result = value.to_hash
    return result if result.is_a?(Hash)
    raise TypeError, "can't convert #{value.class} to Hash (#{value.class}#to_hash gives #{result.class})"
  end

  def self.__check_frozen object
    raise FrozenError, "can't modify frozen #{object.class}: #{object.inspect}" if object.frozen?
  end

  # An index below limit from a random generator's rand(limit), checked as
  # Ruby checks it.
  def self.__random_below generator, limit
    value = __to_int(generator.rand(limit))
    raise RangeError, "random number too small #{value}" if value < 0
    raise RangeError, "random number too big #{value}" if value >= limit
    value
  end
end

# An Enumerator knows how many elements it will yield when its source does:
# the size block given to to_enum, the size given to Enumerator.new, or for
# the methods that yield once per element, the receiver's size.
class Enumerator
  # Methods whose enumerator yields once per element of the receiver.
  SIZE_OF_RECEIVER = %i[
    each each_entry each_with_index with_index each_with_object with_object
    map collect flat_map collect_concat filter_map select filter find_all reject
    sort_by min_by max_by minmax_by group_by partition find_index
    each_pair each_key each_value each_index reverse_each
    map! collect! select! filter! reject! keep_if delete_if sort_by! uniq!
    transform_values transform_values! transform_keys transform_keys!
  ].freeze

  alias __initialize_without_size initialize

  def initialize *args, **options, &block
    if block && args.size == 1
      @__size = args[0]
      @__size_known = true
      return __initialize_without_size(&block)
    end
    __initialize_without_size(*args, **options, &block)
  end

  def __size_fn= size
    @__size = size
    @__size_known = true
  end

  def size
    if @__size_known
      size = @__size
      return size.respond_to?(:call) ? size.call : size
    end
    return nil if is_a?(Enumerator::Lazy)
    source = @obj
    return nil unless source.respond_to?(:size)
    case @meth
    when :each_slice
      count = source.size
      count && (count + @args[0] - 1) / @args[0]
    when :each_cons
      count = source.size
      count && [count - @args[0] + 1, 0].max
    when :cycle
      count = source.size
      return count if count.nil? || count == 0
      return Float::INFINITY if @args.empty? || @args[0].nil?
      [count * Kor.__to_int(@args[0]), 0].max
    else
      SIZE_OF_RECEIVER.include?(@meth) ? source.size : nil
    end
  end
end

module Kernel
  # The block, if given, answers the enumerator's size.
  def to_enum meth = :each, *args, &size
    enumerator = Enumerator.new(self, meth, *args)
    enumerator.__size_fn = size if size
    enumerator
  end
  alias enum_for to_enum
end

module Enumerable
  # The methods below see what each yields as one value: nothing is nil, one
  # value is itself, several are an Array of them.

  def each_with_index *args, &block
    return to_enum(:each_with_index, *args) unless block
    index = 0
    each(*args) do |*items|
      block.call(items.size > 1 ? items : items[0], index)
      index += 1
    end
    self
  end

  def each_slice n, &block
    n = Kor.__to_int(n)
    raise ArgumentError, "invalid slice size" if n <= 0
    return to_enum(:each_slice, n) unless block
    slice = []
    each do |*items|
      slice << (items.size > 1 ? items : items[0])
      if slice.size == n
        block.call(slice)
        slice = []
      end
    end
    block.call(slice) unless slice.empty?
    self
  end

  def group_by &block
    return to_enum(:group_by) unless block
    groups = {}
    each do |*items|
      item = items.size > 1 ? items : items[0]
      key = block.call(item)
      (groups[key] ||= []) << item
    end
    groups
  end

  def max_by n = nil, &block
    return to_enum(:max_by, *n) unless block
    return Kor::Extremes.__by(self, n, -1, &block) if n
    best = nil
    best_value = nil
    first = true
    each do |*items|
      item = items.size > 1 ? items : items[0]
      value = block.call(item)
      if first || (value <=> best_value) > 0
        best = item
        best_value = value
        first = false
      end
    end
    best
  end

  def min_by n = nil, &block
    return to_enum(:min_by, *n) unless block
    return Kor::Extremes.__by(self, n, 1, &block) if n
    best = nil
    best_value = nil
    first = true
    each do |*items|
      item = items.size > 1 ? items : items[0]
      value = block.call(item)
      if first || (value <=> best_value) < 0
        best = item
        best_value = value
        first = false
      end
    end
    best
  end

  # Counts of each element, added into hash when one is given.
  def tally hash = nil
    if hash.nil?
      counts = {}
    else
      counts = Kor.__to_hash(hash)
      Kor.__check_frozen(counts)
    end
    each do |*items|
      item = items.size > 1 ? items : items[0]
      if counts.key?(item)
        count = counts[item]
        raise TypeError, "wrong argument type #{count.class} (expected Integer)" unless count.is_a?(Integer)
        counts[item] = count + 1
      else
        counts[item] = 1
      end
    end
    counts
  end

  def count *args, &block
    if args.size > 1
      raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0..1)"
    end
    count = 0
    if args.size == 1
      target = args[0]
      each { |*items| count += 1 if (items.size > 1 ? items : items[0]) == target }
    elsif block
      each { |*items| count += 1 if block.call(*items) }
    else
      each { count += 1 }
    end
    count
  end

  # The pattern match does not leave $~ behind unless a block sees it.
  def grep_v pattern, &block
    saved = $~
    result = []
    each do |*items|
      item = items.size > 1 ? items : items[0]
      next if pattern === item
      if block
        $~ = nil if Regexp === pattern
        result << block.call(item)
      else
        result << item
      end
    end
    $~ = saved unless block
    result
  end

  def chunk_while &block
    raise ArgumentError, "tried to create Proc object without a block" unless block
    Kor::Slicing.__lazy(self) { |a, b| !block.call(a, b) }
  end

  def slice_when &block
    raise ArgumentError, "tried to create Proc object without a block" unless block
    Kor::Slicing.__lazy(self, &block)
  end

  def slice_before *args, &block
    Kor::Slicing.__lazy_each(self, before: Kor::Slicing.__test(args, block))
  end

  def slice_after *args, &block
    Kor::Slicing.__lazy_each(self, after: Kor::Slicing.__test(args, block))
  end

  # [key, [elements]] for each run of elements with the same block value; nil
  # and :_separator drop the element, :_alone puts it in a group of its own.
  # Other names that begin with an underscore are reserved.
  def chunk &block
    return to_enum(:chunk) unless block
    source = self
    Enumerator.new do |yielder|
      key = nil
      group = nil
      source.each do |*items|
        item = items.size > 1 ? items : items[0]
        value = block.call(item)
        if value.nil? || value == :_separator
          yielder << [key, group] if group
          group = nil
        elsif value == :_alone
          yielder << [key, group] if group
          yielder << [:_alone, [item]]
          group = nil
        elsif value.is_a?(Symbol) && value.to_s.start_with?("_")
          raise RuntimeError, "symbols beginning with an underscore are reserved"
        elsif group && key == value
          group << item
        else
          yielder << [key, group] if group
          key = value
          group = [item]
        end
      end
      yielder << [key, group] if group
    end
  end
end

module Kor
  # max_by(n) / min_by(n): the n elements with the largest (direction -1) or
  # smallest (1) block values, in that order.
  module Extremes
    def self.__by source, n, direction, &block
      n = Kor.__to_int(n)
      raise ArgumentError, "negative size (#{n})" if n < 0
      pairs = []
      source.each do |*items|
        item = items.size > 1 ? items : items[0]
        pairs << [block.call(item), item]
      end
      pairs.sort! { |a, b| (a[0] <=> b[0]) * direction }
      pairs.first(n).map { |pair| pair[1] }
    end
  end

  module Slicing
    # The Enumerator of groups cut between a and b when cut.(a, b); it walks
    # source each time it is walked itself.
    def self.__lazy source, &cut
      Enumerator.new do |yielder|
        group = nil
        previous = nil
        source.each do |*items|
          item = items.size > 1 ? items : items[0]
          if group && cut.call(previous, item)
            yielder << group
            group = nil
          end
          (group ||= []) << item
          previous = item
        end
        yielder << group if group
      end
    end

    # slice_before and slice_after: a pattern (matched with ===) or a block,
    # never both.
    def self.__test args, block
      if block
        raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0)" unless args.empty?
        block
      else
        raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 1)" unless args.size == 1
        pattern = args[0]
        ->(item) { pattern === item }
      end
    end

    # Groups cut before an element for which before answers true, or after
    # one for which after does (each element is tested once).
    def self.__lazy_each source, before: nil, after: nil
      Enumerator.new do |yielder|
        group = []
        source.each do |*items|
          item = items.size > 1 ? items : items[0]
          if before && before.call(item) && !group.empty?
            yielder << group
            group = []
          end
          group << item
          if after && after.call(item)
            yielder << group
            group = []
          end
        end
        yielder << group unless group.empty?
      end
    end
  end
end

class Array
  # Ruby's flatten: elements that convert with to_ary are flattened too, a
  # negative or nil level flattens all the way, and an Array that holds itself
  # is an error rather than a stack overflow.
  def flatten level = -1
    level = level.nil? ? -1 : Kor.__to_int(level)
    return dup if level == 0
    result = []
    Kor.__flatten_into(result, self, level, {})
    result
  end

  def flatten! level = -1
    Kor.__check_frozen(self)
    level = level.nil? ? -1 : Kor.__to_int(level)
    return nil if level == 0
    result = []
    changed = Kor.__flatten_into(result, self, level, {})
    return nil unless changed
    replace(result)
  end

  # Elements are the same when their hash values are equal and eql? (or
  # equal?) says so, as for Hash keys in Ruby: a class that defines hash and
  # eql? decides what counts as a duplicate.
  def uniq &block
    buckets = {}
    result = []
    i = 0
    while i < size
      element = self[i]
      key = block ? block.call(element) : element
      code = Array === key ? Kor.__array_hash(key, nil) : key.hash
      bucket = buckets[code]
      if bucket.nil?
        buckets[code] = [key]
        result << element
      elsif !bucket.any? { |seen| seen.equal?(key) || seen.eql?(key) }
        bucket << key
        result << element
      end
      i += 1
    end
    result
  end

  def uniq! &block
    Kor.__check_frozen(self)
    result = uniq(&block)
    return nil if result.size == size
    replace(result)
  end

  def map! &block
    return to_enum(:map!) unless block
    Kor.__check_frozen(self)
    i = 0
    while i < size
      self[i] = block.call(self[i])
      i += 1
    end
    self
  end
  alias collect! map!

  # Elements the block turns down leave; an error in the block keeps the
  # element it was raised for and every later one.
  def select! &block
    return to_enum(:select!) unless block
    Kor.__check_frozen(self)
    Kor.__keep_in_place(self) { |element| block.call(element) }
  end
  alias filter! select!

  def keep_if &block
    return to_enum(:keep_if) unless block
    select!(&block)
    self
  end

  def reject! &block
    return to_enum(:reject!) unless block
    Kor.__check_frozen(self)
    Kor.__keep_in_place(self) { |element| !block.call(element) }
  end

  def delete_if &block
    return to_enum(:delete_if) unless block
    reject!(&block)
    self
  end

  alias __rotate_by rotate
  alias __rotate_by! rotate!

  def rotate count = 1
    __rotate_by(Kor.__to_int(count))
  end

  def rotate! count = 1
    Kor.__check_frozen(self)
    __rotate_by!(Kor.__to_int(count))
  end

  alias __shuffle_native shuffle
  alias __shuffle_native! shuffle!
  alias __sample_native sample

  # random: any object with rand(n) (a Random, the Random class).
  def shuffle random: nil
    return __shuffle_native if random.nil?
    dup.shuffle!(random: random)
  end

  def shuffle! random: nil
    Kor.__check_frozen(self)
    return __shuffle_native! if random.nil?
    i = size
    while i > 0
      j = Kor.__random_below(random, i)
      i -= 1
      self[i], self[j] = self[j], self[i]
    end
    self
  end

  def sample *args, random: nil
    if args.size > 1
      raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0..1)"
    end
    count = args.empty? ? nil : Kor.__to_int(args[0])
    raise ArgumentError, "negative sample number" if count && count < 0
    if random.nil?
      return count.nil? ? __sample_native : __sample_native(count)
    end
    if count.nil?
      return nil if empty?
      return self[Kor.__random_below(random, size)]
    end
    pool = dup
    count = pool.size if count > pool.size
    i = 0
    while i < count
      j = i + Kor.__random_below(random, pool.size - i)
      pool[i], pool[j] = pool[j], pool[i]
      i += 1
    end
    pool[0, count]
  end

  def dig index, *rest
    Kor.__dig(self[index], rest)
  end

  # Arrays (and objects with to_ary) are zipped as they are; other objects
  # with each give their first size elements. A number is refused as in Ruby
  # (the engine's Numeric#each would zip 0, 1, 2 ...).
  def zip *others, &block
    lists = others.map do |other|
      array = Kor.__check_array(other)
      next array if array
      if Numeric === other || !other.respond_to?(:each)
        raise TypeError, "wrong argument type #{other.class} (must respond to :each)"
      end
      other.to_enum(:each).take(size)
    end
    result = block ? nil : []
    i = 0
    while i < size
      row = [self[i]]
      lists.each { |list| row << list[i] }
      block ? block.call(row) : result << row
      i += 1
    end
    result
  end

  def self.try_convert value
    Kor.__check_array(value)
  end
end

module Kor
  # Appends the elements of array to result, flattening level deep (all the
  # way when negative); true when anything was flattened. seen holds the
  # Arrays being flattened, to find one that contains itself.
  def self.__flatten_into result, array, level, seen
    id = array.__id__
    raise ArgumentError, "tried to flatten recursive array" if seen.key?(id)
    seen[id] = true
    changed = false
    i = 0
    while i < array.size
      element = array[i]
      inner = level != 0 ? Kor.__check_array(element) : nil
      if inner
        changed = true
        if level == 1
          result.concat(inner)
        else
          __flatten_into(result, inner, level - 1, seen)
        end
      else
        result << element
      end
      i += 1
    end
    seen.delete(id)
    changed
  end

  # Keeps the elements the block accepts, in order and in place; on an error
  # the elements not yet looked at stay. The receiver when anything left, else
  # nil.
  def self.__keep_in_place array
    kept = 0
    i = 0
    begin
      while i < array.size
        element = array[i]
        if yield(element)
          array[kept] = element if kept != i
          kept += 1
        end
        i += 1
      end
    ensure
      if kept != i
        tail = array[i, array.size - i] || []
        array.replace(array[0, kept] + tail)
      end
    end
    kept == i ? nil : array
  end

  # A hash value for an Array from its elements' that also ends for an Array
  # that holds itself (the interpreter's Array#hash recurses forever).
  def self.__array_hash array, walking
    walking ||= {}
    id = array.__id__
    return 0x5eed if walking.key?(id)
    walking[id] = true
    code = array.size
    array.each do |element|
      part = Array === element ? __array_hash(element, walking) : element.hash
      # Shifted within 62 bits and mixed with XOR: no step can overflow.
      code = (((code & 0x01ffffffffffffff) << 5) ^ part) & 0x3fffffffffffffff
    end
    walking.delete(id)
    code
  end

  # The rest of a dig from value: nil stops it, and every step must have dig.
  def self.__dig value, rest
    return value if rest.empty? || value.nil?
    raise TypeError, "#{value.class} does not have #dig method" unless value.respond_to?(:dig)
    value.dig(*rest)
  end
end

class Hash
  def fetch key, *default, &block
    if default.size > 1
      raise ArgumentError, "wrong number of arguments (given #{default.size + 1}, expected 1..2)"
    end
    return self[key] if key?(key)
    return block.call(key) if block
    return default[0] unless default.empty?
    raise KeyError.new("key not found: #{key.inspect}", receiver: self, key: key)
  end

  # Any number of Hashes (or objects with to_hash), merged in order; the block
  # chooses the value for a key both sides have.
  def merge! *others, &block
    Kor.__check_frozen(self)
    others.each do |other|
      other = Kor.__to_hash(other) unless other.is_a?(Hash)
      if block
        other.each_pair { |key, value| self[key] = key?(key) ? block.call(key, self[key], value) : value }
      else
        other.each_pair { |key, value| self[key] = value }
      end
    end
    self
  end
  alias update merge!

  def merge *others, &block
    # The common case first (one Hash, no block): games merge every tick.
    if !block && others.size == 1 && Hash === (other = others[0])
      result = dup
      other.each_pair { |key, value| result[key] = value }
      return result
    end
    dup.merge!(*others, &block)
  end

  def select &block
    return to_enum(:select) unless block
    result = {}
    each_pair { |key, value| result[key] = value if block.call(key, value) }
    result
  end
  alias filter select

  def select! &block
    return to_enum(:select!) unless block
    Kor.__check_frozen(self)
    before = size
    keys.each { |key| delete(key) unless block.call(key, self[key]) }
    size == before ? nil : self
  end
  alias filter! select!

  def keep_if &block
    return to_enum(:keep_if) unless block
    select!(&block)
    self
  end

  def reject &block
    return to_enum(:reject) unless block
    result = {}
    each_pair { |key, value| result[key] = value unless block.call(key, value) }
    result
  end

  def reject! &block
    return to_enum(:reject!) unless block
    Kor.__check_frozen(self)
    before = size
    keys.each { |key| delete(key) if block.call(key, self[key]) }
    size == before ? nil : self
  end

  def delete_if &block
    return to_enum(:delete_if) unless block
    reject!(&block)
    self
  end

  def transform_values! &block
    return to_enum(:transform_values!) unless block
    Kor.__check_frozen(self)
    keys.each { |key| self[key] = block.call(self[key]) }
    self
  end

  def dig key, *rest
    Kor.__dig(self[key], rest)
  end

  # The pair whose key is == to key (not only eql?, as a lookup would be).
  def assoc key
    each_pair { |k, v| return [k, v] if k == key }
    nil
  end

  def self.try_convert value
    return value if value.is_a?(Hash)
    return nil unless value.respond_to?(:to_hash)
    result = value.to_hash
    return result if result.nil? || result.is_a?(Hash)
    raise TypeError, "can't convert #{value.class} to Hash (#{value.class}#to_hash gives #{result.class})"
  end
end

class KeyError
  def initialize message = nil, receiver: Kor::KEY_ERROR_UNSET, key: Kor::KEY_ERROR_UNSET
    super(message)
    @receiver = receiver
    @key = key
  end

  # The Hash (or other receiver) the key was looked up in.
  def receiver
    __given(:@receiver, "receiver")
  end

  def key
    __given(:@key, "key")
  end

  def __given name, what
    value = instance_variable_defined?(name) ? instance_variable_get(name) : Kor::KEY_ERROR_UNSET
    raise ArgumentError, "no #{what} is available" if Kor::KEY_ERROR_UNSET.equal?(value)
    value
  end
end
