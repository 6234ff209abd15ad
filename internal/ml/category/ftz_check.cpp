#include <cstring>
#include <limits>
#include <optional>

#include "ml/category/fasttext.h"

// The library trusts every size in a model file: a truncated string makes it
// read without end, an inconsistent size makes it read past an array. So the
// whole file is walked here first, in the library's own layout (format 11/12).
namespace category {

namespace {

constexpr int32_t kMagic = 793712314;
constexpr int64_t kCentroidsPerSub = 256;
constexpr int32_t kModelSupervised = 3;
constexpr int32_t kLossHS = 1, kLossOVA = 4;
// Word n-grams and character n-grams cost the prompt's length times their
// order; beyond this a long prompt would take quadratic time.
constexpr int32_t kMaxOrder = 100;

class Reader {
 public:
  explicit Reader(std::string_view b) : b_(b) {}
  template <class T>
  bool read(T& v) {
    if (b_.size() - pos_ < sizeof(T)) return false;
    std::memcpy(&v, b_.data() + pos_, sizeof(T));
    pos_ += sizeof(T);
    return true;
  }
  bool skip(int64_t n) {
    if (n < 0 || static_cast<uint64_t>(n) > b_.size() - pos_) return false;
    pos_ += static_cast<size_t>(n);
    return true;
  }
  bool skipString() {
    size_t end = b_.find('\0', pos_);
    if (end == std::string_view::npos) return false;
    pos_ = end + 1;
    return true;
  }
  bool readBool(bool& v) {
    uint8_t byte = 0;
    if (!read(byte) || byte > 1) return false;
    v = byte == 1;
    return true;
  }
  // n items of `size` bytes, without overflowing.
  bool skipItems(int64_t n, int64_t size) {
    if (n < 0 || (n > 0 && size > std::numeric_limits<int64_t>::max() / n)) return false;
    return skip(n * size);
  }

 private:
  std::string_view b_;
  size_t pos_ = 0;
};

struct Matrix {
  int64_t rows = 0, cols = 0;
};

platform::Result<> quantizer(Reader& r, int64_t expectedDim) {
  int32_t dim, nsubq, dsub, lastdsub;
  if (!r.read(dim) || !r.read(nsubq) || !r.read(dsub) || !r.read(lastdsub)) return platform::Fail("truncated quantizer");
  if (dim < 1 || nsubq < 1 || dsub < 1 || lastdsub < 1 ||
      int64_t{nsubq - 1} * dsub + lastdsub != dim || (expectedDim >= 0 && dim != expectedDim)) {
    return platform::Fail("inconsistent quantizer sizes");
  }
  if (!r.skipItems(int64_t{dim} * kCentroidsPerSub, 4)) return platform::Fail("truncated quantizer centroids");
  return {};
}

platform::Result<Matrix> matrix(Reader& r, bool quantized) {
  Matrix m;
  if (!quantized) {
    if (!r.read(m.rows) || !r.read(m.cols) || m.rows < 0 || m.cols < 1) return platform::Fail("bad matrix sizes");
    if (m.rows > 0 && m.cols > std::numeric_limits<int64_t>::max() / m.rows) return platform::Fail("bad matrix sizes");
    if (!r.skipItems(m.rows * m.cols, 4)) return platform::Fail("truncated matrix");
    return m;
  }
  bool qnorm = false;
  int32_t codesize = 0;
  if (!r.readBool(qnorm) || !r.read(m.rows) || !r.read(m.cols) || !r.read(codesize) || m.rows < 0 || m.cols < 1) {
    return platform::Fail("bad quantized matrix sizes");
  }
  if (!r.skip(codesize)) return platform::Fail("truncated quantized codes");
  // The codes hold one byte per row and sub-quantizer.
  Reader pqStart = r;
  int32_t dim = 0, nsubq = 0;
  if (!pqStart.read(dim) || !pqStart.read(nsubq)) return platform::Fail("truncated quantizer");
  if (auto q = quantizer(r, m.cols); !q) return std::unexpected(q.error());
  if (int64_t{codesize} != m.rows * nsubq) return platform::Fail("quantized codes do not match the rows");
  if (qnorm) {
    if (!r.skip(m.rows)) return platform::Fail("truncated norm codes");
    if (auto q = quantizer(r, -1); !q) return std::unexpected(q.error());
  }
  return m;
}

}  // namespace

platform::Result<> checkFastTextModel(std::string_view bytes) {
  auto bad = [](std::string_view why) { return platform::Fail("not a usable fastText model: {}", why); };
  Reader r(bytes);
  int32_t magic = 0, version = 0;
  if (!r.read(magic) || magic != kMagic) return bad("wrong file format");
  if (!r.read(version) || (version != 11 && version != 12)) return bad("unsupported version");

  // dim ws epoch minCount neg wordNgrams loss model bucket minn maxn lrUpdateRate, then t.
  std::array<int32_t, 12> args{};
  for (auto& a : args) {
    if (!r.read(a)) return bad("truncated header");
  }
  double t = 0;
  if (!r.read(t)) return bad("truncated header");
  const int32_t wordNgrams = args[5], loss = args[6], model = args[7], bucket = args[8];
  const int32_t maxn = (version == 11) ? 0 : args[10];  // the library ignores character n-grams in old classifiers
  if (model != kModelSupervised) return bad("not a supervised classifier");
  if (loss < kLossHS || loss > kLossOVA) return bad("unknown loss");
  if (wordNgrams > kMaxOrder || maxn > kMaxOrder) return bad("n-gram order out of range");
  if (bucket < 0 || (bucket == 0 && (wordNgrams > 1 || maxn > 0))) return bad("n-grams without buckets");

  int32_t size = 0, nwords = 0, nlabels = 0;
  int64_t ntokens = 0, pruned = 0;
  if (!r.read(size) || !r.read(nwords) || !r.read(nlabels) || !r.read(ntokens) || !r.read(pruned)) {
    return bad("truncated dictionary");
  }
  if (nwords < 0 || nlabels < 1 || int64_t{nwords} + nlabels != size) return bad("inconsistent dictionary sizes");
  for (int32_t i = 0; i < size; ++i) {
    int64_t count = 0;
    int8_t type = 0;
    if (!r.skipString() || !r.read(count) || !r.read(type)) return bad("truncated dictionary");
    // Words come first, labels after: the library numbers them so.
    if (type != (i < nwords ? 0 : 1)) return bad("dictionary entries out of order");
  }
  if (pruned < -1) return bad("bad pruning table");
  int64_t maxPruned = -1;
  for (int64_t i = 0; i < pruned; ++i) {
    int32_t from = 0, to = 0;
    if (!r.read(from) || !r.read(to)) return bad("truncated pruning table");
    if (to < 0) return bad("bad pruning table");
    maxPruned = std::max<int64_t>(maxPruned, to);
  }

  bool quantInput = false, quantOutput = false;
  if (!r.readBool(quantInput)) return bad("truncated model");
  if (!quantInput && pruned >= 0) return bad("pruned dictionary without quantized input");
  auto input = matrix(r, quantInput);
  if (!input) return bad(input.error().message());
  if (!r.readBool(quantOutput)) return bad("truncated model");
  auto output = matrix(r, quantInput && quantOutput);
  if (!output) return bad(output.error().message());

  // Row numbers the library computes: words, then n-gram buckets (or their
  // pruned positions) after them; one output row per label.
  const int64_t inputRowsNeeded = int64_t{nwords} + (pruned >= 0 ? maxPruned + 1 : int64_t{bucket});
  if (input->rows < inputRowsNeeded) return bad("input matrix has too few rows");
  if (output->rows != nlabels) return bad("output matrix does not match the labels");
  // The library sizes its hidden vector by the header's dimension, not the matrices'.
  if (output->cols != input->cols || input->cols != args[0]) return bad("dimensions differ");
  return {};
}

}  // namespace category
