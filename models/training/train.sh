#!/usr/bin/env bash
# Rewrites every shipped model file under models/ from the labelled prompts in
# models/training/, and the two test fixtures beside them:
#   models/DetectCategoryML/router_3m.ftz            fastText, trained and quantised
#   models/DetectCategoryML/model_weights.json       legacy backend: linear model
#   models/DetectCategoryML/vectorizer_data.json     legacy backend: TF-IDF
#   models/EstimateComplexityML/complexity_model.json  gradient-boosted trees
#   models/BehaviorBonus/router_ranker_*.json         neutral ranker (no behaviour data yet)
#   models/training/fixtures/*.json                   trainers' own outputs, for the tests
#
# Every step runs on one thread with fixed seeds, so running it twice leaves the
# files byte for byte as they were. Only this step needs the training packages;
# it installs them when missing. BUILD_DIR (default build/) is where the
# prompt-features program is built.
set -euo pipefail

root="$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)"
cd "$root"
build_dir="${BUILD_DIR:-build}"
# Debian's own interpreter, which the Debian training packages install into.
python=/usr/bin/python3

scripts/setup.sh  # the build, for prompt-features
scripts/setup.sh fasttext python3-sklearn python3-xgboost python3-numpy

# Bad data stops the step before anything is written.
"$python" models/training/train.py check

if [ ! -f "$build_dir/build.ninja" ] && [ ! -f "$build_dir/Makefile" ]; then
  cmake -S . -B "$build_dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cmake --build "$build_dir" -j"${JOBS:-3}" --target prompt-features

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

# fastText sees the prompts as the runtime feeds them: one line each.
"$python" models/training/train.py fasttext-input > "$work/fasttext.txt"
ft_args=(-thread 1 -seed 7 -epoch 50 -lr 0.5 -wordNgrams 2 -dim 32 -bucket 200000 -minCount 1 -loss softmax -verbose 0)
fasttext supervised -input "$work/fasttext.txt" -output "$work/router" "${ft_args[@]}"
fasttext quantize -input "$work/fasttext.txt" -output "$work/router" -qnorm -retrain -cutoff 10000 "${ft_args[@]}"
mkdir -p models/DetectCategoryML
cp "$work/router.ftz" models/DetectCategoryML/router_3m.ftz

features="$build_dir/cmd/prompt-features/prompt-features"
"$features" < models/training/labelled_prompts.jsonl > "$work/train_features.tsv"
"$features" < models/training/heldout_prompts.jsonl > "$work/heldout_features.tsv"
"$features" --ranker-feature-names > "$work/ranker_features.json"

"$python" models/training/train.py models "$work"
echo "models rewritten"
