# HD sprite variants: which files the discovery finds, the sixteen keys it
# answers per plain image and the fallbacks between scales. The file system is
# a small in-memory tree with the list and stat calls of FFI::File.

class AtlasTestFiles
  def initialize paths
    @files = paths
  end

  def list directory
    prefix = "#{directory}/"
    @files.select { |path| path.start_with?(prefix) }.map { |path| path[prefix.length..-1].split("/").first }.uniq
  end

  def stat path
    return { path: path, file_type: :regular } if @files.include?(path)
    return { path: path, file_type: :directory } if @files.any? { |file| file.start_with?("#{path}/") }
    nil
  end
end

def atlas_for paths, directory = "sprites", cli_arguments = {}
  Kor::TextureAtlas.get_texture_atlas(directory, ffi_file: AtlasTestFiles.new(paths), cli_arguments: cli_arguments)
end

# The chosen scale per target scale, in the order 100 125 150 175 200 250 300 400.
def atlas_choices variants
  Kor::TextureAtlas::SCALES.map { |scale| variants[:"texture_#{scale}_scale_enum"] }
end

def test_texture_atlas_fallbacks_between_scales args, assert
  # variant scales present => the scale chosen for 100 .. 400
  cases = [
    [[200], [100, 100, 100, 100, 200, 100, 100, 200]],
    [[150], [100, 100, 150, 150, 100, 100, 150, 100]],
    [[125], [100, 125, 100, 100, 100, 125, 100, 100]],
    [[400], [100, 100, 100, 100, 100, 100, 100, 400]],
    [[125, 150, 175, 200, 250, 300, 400], [100, 125, 150, 175, 200, 250, 300, 400]],
    [[150, 200], [100, 100, 150, 150, 200, 100, 150, 200]],
  ]
  cases.each do |scales, expected|
    paths = ["sprites/hero.png"] + scales.map { |scale| "sprites/hero@#{scale}.png" }
    variants = atlas_for(paths)["sprites/hero.png"]
    assert.equal! atlas_choices(variants), expected, "variants #{scales}"
    Kor::TextureAtlas::SCALES.each_with_index do |scale, i|
      chosen = expected[i] == 100 ? "sprites/hero.png" : "sprites/hero@#{expected[i]}.png"
      assert.equal! variants[:"texture_#{scale}"], chosen, "texture_#{scale} with #{scales}"
    end
    assert.equal! variants.keys.length, 16
  end
end

def test_texture_atlas_what_is_found args, assert
  atlas = atlas_for([
    "sprites/hero.png", "sprites/hero@200.png",
    "sprites/tree.png",                                   # no variants
    "sprites/coin.png", "sprites/coin@2x.png",            # not a scale: counts as 100
    "sprites/chars/elf.png", "sprites/chars/elf@150.png", # below a subdirectory
    "sprites/chars/hero@300.png",                         # another directory than hero.png
    "sprites/.cache/tree@200.png",                        # under a dot directory
    "sprites/.hidden.png", "sprites/.hidden@200.png",     # dot files are files
    "sprites/boss.v2.png", "sprites/boss.v2@200.png",     # dots inside the name
    "sprites/lonely@200.png",                             # a variant without a plain image
  ])
  assert.equal! atlas.keys.sort, ["sprites/.hidden.png", "sprites/boss.v2.png", "sprites/chars/elf.png",
                                  "sprites/coin.png", "sprites/coin@2x.png", "sprites/hero.png"]
  assert.equal! atlas["sprites/hero.png"][:texture_200], "sprites/hero@200.png"
  assert.equal! atlas["sprites/hero.png"][:texture_300], "sprites/hero.png", "hero@300 lives elsewhere"
  assert.equal! atlas["sprites/chars/elf.png"][:texture_175], "sprites/chars/elf@150.png"
  assert.equal! atlas_choices(atlas["sprites/coin.png"]), [100] * 8, "@2x is no scale"
  assert.equal! atlas["sprites/boss.v2.png"][:texture_400], "sprites/boss.v2@200.png"
  assert.equal! atlas["sprites/.hidden.png"][:texture_200], "sprites/.hidden@200.png"
  assert.equal! atlas_for(["sprites/tree.png", "sprites/bush.png"]), {}
end

def test_texture_atlas_directory_names args, assert
  files = ["sprites/hero.png", "sprites/hero@200.png", "art/hero.png", "art/hero@200.png"]
  # given directory => the directory searched
  [[nil, "sprites"], ["", "sprites"], ["  ", "sprites"], [".", "sprites"], ["./", "sprites"],
   ["../secret", "sprites"], ["art/../..", "sprites"], ["/art/", "art"], [" art ", "art"], ["art", "art"]].each do |given, searched|
    assert.equal! atlas_for(files, given).keys, ["#{searched}/hero.png"], "directory #{given.inspect}"
  end
end

def test_texture_atlas_debug_lines_and_the_runtime_entry args, assert
  printed = []
  Kernel.singleton_class.send(:alias_method, :__atlas_test_puts__, :puts)
  Kernel.define_singleton_method(:puts) { |*lines| printed.concat(lines) }
  begin
    atlas_for(["sprites/a.png"], "sprites", { debug_texture_atlases: true })
  ensure
    Kernel.singleton_class.send(:alias_method, :puts, :__atlas_test_puts__)
  end
  assert.equal! printed.length, 3
  assert.true! printed[0].start_with?("* DETERMINING TEXTURE ATLASES - Begin: ")
  assert.equal! printed[1], "* DETERMINING TEXTURE ATLASES - Search Directory: sprites"
  assert.true! printed[2].start_with?("* DETERMINING TEXTURE ATLASES - End: ")

  # The engine asks the runtime, which searches the game's real files (none
  # with variants here).
  assert.equal! $kor.get_texture_atlas("sprites"), {}
end
