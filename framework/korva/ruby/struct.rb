# Struct as Ruby (CRuby 3.1) has it where the interpreter's differs: classes
# made with keyword_init:, pattern matching (deconstruct, deconstruct_keys),
# Enumerable, enumerators without a block, a hash from the contents, and the
# errors of Ruby's lookups.
class Struct
  include Enumerable

  class << self
    alias __define_struct new

    # Struct.new("Name", :a, :b, keyword_init: true) { ... }: the block is
    # evaluated in the new class after it can take keywords, so an initialize
    # it defines comes first.
    def new *args, keyword_init: nil, &block
      return __define_struct(*args, &block) unless equal?(Struct)
      if !args.empty? && !args[0].is_a?(Symbol) && args[0].respond_to?(:to_str)
        args[0] = args[0].to_str
      end
      names = args[0].is_a?(String) ? args[1..] : args
      seen = {}
      names.each do |name|
        key = name.is_a?(String) ? name.to_sym : name
        raise ArgumentError, "duplicate member: #{key}" if seen.key?(key)
        seen[key] = true
      end
      klass = __define_struct(*args)
      klass.instance_variable_set(:@__keyword_init, keyword_init)
      klass.extend(Kor::StructClass)
      klass.include(Kor::StructKeywordInit) if keyword_init
      klass.class_eval(&block) if block
      klass
    end
  end

  def each &block
    return to_enum(:each) { size } unless block
    to_a.each(&block)
    self
  end

  def each_pair &block
    return to_enum(:each_pair) { size } unless block
    members.zip(to_a).each { |pair| block.call(pair) }
    self
  end

  def select *args, &block
    raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0)" unless args.empty?
    return to_enum(:select) { size } unless block
    to_a.select(&block)
  end
  alias filter select

  def to_h &block
    hash = {}
    members.each_with_index do |name, i|
      if block
        pair = block.call(name, self[i])
        array = Kor.__check_array(pair)
        raise TypeError, "wrong element type #{pair.class} (expected array)" unless array
        unless array.size == 2
          raise ArgumentError, "element has wrong array length (expected 2, was #{array.size})"
        end
        hash[array[0]] = array[1]
      else
        hash[name] = self[i]
      end
    end
    hash
  end

  def deconstruct
    to_a
  end

  # The members named (by Symbol, String or position) up to the first one the
  # struct does not have; every member for nil.
  def deconstruct_keys keys
    return to_h if keys.nil?
    raise TypeError, "wrong argument type #{keys.class} (expected Array or nil)" unless keys.is_a?(Array)
    names = members
    return {} if keys.size > names.size
    result = {}
    keys.each do |key|
      case key
      when Symbol, String
        return result unless names.include?(key.to_sym)
        result[key] = self[key.to_sym]
      else
        index = Kor.__to_int(key)
        return result if index >= names.size || index < -names.size
        result[key] = self[index]
      end
    end
    result
  end

  # A member by name or position, nil when there is no such member.
  def dig key, *rest
    value = case key
            when Symbol, String
              members.include?(key.to_sym) ? self[key] : nil
            else
              index = Kor.__to_int(key)
              index < size && index >= -size ? self[index] : nil
            end
    Kor.__dig(value, rest)
  end

  def values_at *selectors
    values = to_a
    count = values.size
    result = []
    selectors.each do |selector|
      if selector.is_a?(Range)
        first = selector.begin.nil? ? 0 : Kor.__to_int(selector.begin)
        last = selector.end.nil? ? count : Kor.__to_int(selector.end)
        first += count if first < 0
        raise RangeError, "#{selector.inspect} out of range" if first < 0
        last += count if last < 0
        last += 1 unless selector.exclude_end? || selector.end.nil?
        length = last - first
        length = 0 if length < 0
        length.times { |i| result << (first + i < count ? values[first + i] : nil) }
      else
        index = Kor.__to_int(selector)
        position = index < 0 ? index + count : index
        raise IndexError, "offset #{index} too small for struct(size:#{count})" if position < 0
        raise IndexError, "offset #{index} too large for struct(size:#{count})" if position >= count
        result << values[position]
      end
    end
    result
  end

  def hash
    [self.class, to_a].hash
  end
end

module Kor
  # Class methods of the classes Struct.new makes.
  module StructClass
    # true, false or nil: what keyword_init: the class was made with.
    def keyword_init?
      klass = self
      while klass && !klass.equal?(Struct)
        if klass.instance_variable_defined?(:@__keyword_init)
          value = klass.instance_variable_get(:@__keyword_init)
          return value.nil? ? nil : !!value
        end
        klass = klass.superclass
      end
      nil
    end
  end

  # initialize for Struct classes made with keyword_init: true: members by
  # keyword (or one Hash of them), none by position.
  module StructKeywordInit
    def initialize *args, **options
      if args.size > 1 || (args.size == 1 && !args[0].is_a?(Hash))
        raise ArgumentError, "wrong number of arguments (given #{args.size}, expected 0)"
      end
      values = args.empty? ? options : args[0]
      unknown = values.keys.reject { |key| members.include?(key) }
      raise ArgumentError, "unknown keywords: #{unknown.join(', ')}" unless unknown.empty?
      super()
      values.each { |key, value| self[key] = value }
    end
  end
end
