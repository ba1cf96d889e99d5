# Set: unordered unique elements (kept in insertion order), over a Hash, with
# the methods and operators of Ruby's Set.
class Set
  include Enumerable

  def self.[] *elements
    new(elements)
  end

  def initialize elements = nil, &block
    @hash = {}
    return unless elements
    if block
      Set.__each_of(elements) { |element| add block.call(element) }
    else
      Set.__each_of(elements) { |element| add element }
    end
  end

  # Each element of an Enumerable (by each_entry when it has one); anything
  # else is an error. A number is not a collection of numbers here (the
  # engine's Numeric#each counts up to it): set | 3 must not add 0, 1, 2.
  def self.__each_of elements, &block
    if Numeric === elements
      raise ArgumentError, "value must be enumerable"
    elsif elements.respond_to?(:each_entry)
      elements.each_entry(&block)
    elsif elements.respond_to?(:each)
      elements.each(&block)
    else
      raise ArgumentError, "value must be enumerable"
    end
  end

  # Subset and superset comparisons take Sets (or objects that say they are).
  def self.__check_set other
    raise ArgumentError, "value must be a set" unless other.is_a?(Set)
  end

  def initialize_copy other
    @hash = other.__hash__.dup
  end

  def __hash__
    @hash
  end
  protected :__hash__

  def size
    @hash.size
  end
  alias length size

  def empty?
    @hash.empty?
  end

  def include? element
    @hash.key?(element)
  end
  alias member? include?
  alias === include?

  def add element
    raise FrozenError, "can't modify frozen Set: #{inspect}" if frozen?
    @hash[element] = true
    self
  end
  alias << add

  def add? element
    include?(element) ? nil : add(element)
  end

  def delete element
    raise FrozenError, "can't modify frozen Set: #{inspect}" if frozen?
    @hash.delete element
    self
  end

  def delete? element
    include?(element) ? delete(element) : nil
  end

  def each &block
    return to_enum(:each) unless block
    @hash.each_key(&block)
    self
  end

  def to_a
    @hash.keys
  end

  def to_set
    self
  end

  def dup
    Set.new(to_a)
  end

  def freeze
    @hash.freeze
    super
  end

  def clear
    @hash.clear
    self
  end

  def replace elements
    clear
    merge elements
  end

  def merge elements
    Set.__each_of(elements) { |element| add element }
    self
  end

  def subtract elements
    Set.__each_of(elements) { |element| delete element }
    self
  end

  def | elements
    dup.merge(elements)
  end
  alias union |
  alias + |

  def - elements
    dup.subtract(elements)
  end
  alias difference -

  def & elements
    result = Set.new
    Set.__each_of(elements) { |element| result.add element if include?(element) }
    result
  end
  alias intersection &

  def ^ elements
    other = Set.new(elements)
    result = other - self
    each { |element| result.add element unless other.include?(element) }
    result
  end

  def subset? other
    Set.__check_set(other)
    size <= other.size && all? { |element| other.include?(element) }
  end
  alias <= subset?

  def superset? other
    Set.__check_set(other)
    size >= other.size && other.all? { |element| include?(element) }
  end
  alias >= superset?

  def proper_subset? other
    Set.__check_set(other)
    size < other.size && subset?(other)
  end
  alias < proper_subset?

  def proper_superset? other
    Set.__check_set(other)
    size > other.size && superset?(other)
  end
  alias > proper_superset?

  def <=> other
    return nil unless other.is_a?(Set)
    return 0 if self == other
    return -1 if proper_subset?(other)
    return 1 if proper_superset?(other)
    nil
  end

  def intersect? other
    smaller, larger = size <= other.size ? [self, other] : [other, self]
    smaller.any? { |element| larger.include?(element) }
  end

  def disjoint? other
    !intersect?(other)
  end

  def == other
    other.is_a?(Set) && size == other.size && other.all? { |element| include?(element) }
  end

  def eql? other
    other.is_a?(Set) && hash == other.hash && self == other
  end

  def hash
    to_a.map(&:hash).sort.hash
  end

  def delete_if
    return to_enum(:delete_if) unless block_given?
    to_a.each { |element| delete element if yield(element) }
    self
  end

  def keep_if
    return to_enum(:keep_if) unless block_given?
    to_a.each { |element| delete element unless yield(element) }
    self
  end

  def select! &block
    return to_enum(:select!) unless block
    before = size
    keep_if(&block)
    size == before ? nil : self
  end
  alias filter! select!

  def reject! &block
    return to_enum(:reject!) unless block
    before = size
    delete_if(&block)
    size == before ? nil : self
  end

  def map! &block
    return to_enum(:map!) unless block
    replace(to_a.map(&block))
  end
  alias collect! map!

  # A Hash of block value => Set of the elements with that value.
  def classify
    return to_enum(:classify) unless block_given?
    groups = {}
    each { |element| (groups[yield(element)] ||= Set.new) << element }
    groups
  end

  def inspect
    "#<Set: {#{to_a.map(&:inspect).join(", ")}}>"
  end
  alias to_s inspect
end

module Enumerable
  def to_set &block
    Set.new(self, &block)
  end
end

class Array
  def to_set &block
    Set.new(self, &block)
  end
end
