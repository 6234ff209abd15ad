"""Trainers behind train.sh; run through it, not alone.

  train.py check            checks both prompt files; exits 1 naming the file and line
  train.py fasttext-input   writes fastText's training text to standard output
  train.py models WORKDIR   trains the legacy backend and the complexity regressor,
                            writes the neutral ranker and the test fixtures
"""

import json
import math
import os
import re
import sys

ROOT = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
TRAINING = os.path.join(ROOT, "models", "training")
LABELLED = os.path.join(TRAINING, "labelled_prompts.jsonl")
HELDOUT = os.path.join(TRAINING, "heldout_prompts.jsonl")
CATEGORIES = ["code_generation", "math", "chat", "analysis", "general"]
SEED = 7


def rel(path):
    return os.path.relpath(path, ROOT)


def read_prompts(path):
    rows = []
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            where = f"{rel(path)}:{number}"
            try:
                row = json.loads(line)
            except ValueError as e:
                sys.exit(f"{where}: not JSON: {e}")
            if not isinstance(row, dict):
                sys.exit(f"{where}: not a JSON object")
            if not isinstance(row.get("prompt"), str):
                sys.exit(f"{where}: \"prompt\" missing or not a text")
            if row.get("category") not in CATEGORIES:
                sys.exit(f"{where}: unknown category {row.get('category')!r}")
            c = row.get("complexity")
            if isinstance(c, bool) or not isinstance(c, (int, float)) or not 0 <= c <= 1:
                sys.exit(f"{where}: complexity {c!r} is not a number from 0 to 1")
            rows.append(row)
    return rows


def one_line(prompt):
    return prompt.replace("\r", " ").replace("\n", " ")


# The runtime's tokenize: Unicode lower case as far as it reaches ASCII words
# (simple mappings: U+212A to "k", U+0130 to "i"), then runs of ASCII letters,
# digits and underscore, single characters kept.
_WORD = re.compile(r"[a-z0-9_]+")


def tokenize(text):
    lowered = "".join(
        "k" if ch == "\u212a" else "i" if ch == "\u0130" else ch.lower() if "A" <= ch <= "Z" else ch for ch in text)
    return _WORD.findall(lowered)


def write_json(path, obj, indent=None):
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "w", encoding="utf-8", newline="\n") as f:
        json.dump(obj, f, indent=indent, sort_keys=False, ensure_ascii=False, allow_nan=False)
        f.write("\n")


def read_features(path):
    with open(path, encoding="utf-8") as f:
        lines = f.read().splitlines()
    names = lines[0].split("\t")
    return names, [[float(x) for x in line.split("\t")] for line in lines[1:]]


def train_legacy(train, heldout):
    import numpy as np
    from sklearn.feature_extraction.text import TfidfVectorizer
    from sklearn.linear_model import LogisticRegression

    vectorizer = TfidfVectorizer(tokenizer=tokenize, lowercase=False, token_pattern=None, ngram_range=(1, 2),
                                 sublinear_tf=True, min_df=2, norm="l2", smooth_idf=True)
    x = vectorizer.fit_transform([r["prompt"] for r in train])
    y = [r["category"] for r in train]
    model = LogisticRegression(multi_class="multinomial", solver="lbfgs", C=10.0, max_iter=5000,
                               random_state=SEED)
    model.fit(x, y)

    vocabulary = {gram: int(col) for gram, col in sorted(vectorizer.vocabulary_.items())}
    out = os.path.join(ROOT, "models", "DetectCategoryML")
    write_json(os.path.join(out, "vectorizer_data.json"), {
        "vocabulary": vocabulary,
        "idf": [float(v) for v in vectorizer.idf_],
        "sublinear_tf": True,
        "ngram_range": [1, 2],
    })
    write_json(os.path.join(out, "model_weights.json"), {
        "coefficients": [[float(v) for v in row] for row in model.coef_],
        "intercepts": [float(v) for v in model.intercept_],
        "classes": [str(c) for c in model.classes_],
        "n_classes": int(len(model.classes_)),
        "n_features": int(model.coef_.shape[1]),
    })

    # The trainer's own probabilities for a few held-out prompts and edge texts.
    prompts = [r["prompt"] for r in heldout[:12]] + ["", "\u212aELVIN \u0130STANBUL", "a b c a b c"]
    probs = model.predict_proba(vectorizer.transform(prompts))
    accuracy = float(np.mean(model.predict(vectorizer.transform([r["prompt"] for r in heldout]))
                             == np.array([r["category"] for r in heldout])))
    print(f"legacy backend: {len(vocabulary)} features, held-out accuracy {accuracy:.3f}")
    return [{"prompt": p, "probabilities": {str(c): float(v) for c, v in zip(model.classes_, row)}}
            for p, row in zip(prompts, probs)]


def train_complexity(train, work):
    import numpy as np
    import xgboost as xgb

    names, rows = read_features(os.path.join(work, "train_features.tsv"))
    _, held_rows = read_features(os.path.join(work, "heldout_features.tsv"))
    if len(rows) != len(train):
        sys.exit(f"prompt-features wrote {len(rows)} rows for {len(train)} prompts")
    dtrain = xgb.DMatrix(np.array(rows, dtype=np.float64), label=[r["complexity"] for r in train],
                         feature_names=names)
    params = {"objective": "reg:squarederror", "max_depth": 4, "eta": 0.1, "subsample": 1.0,
              "min_child_weight": 2, "lambda": 1.0, "tree_method": "exact", "nthread": 1, "seed": SEED,
              "base_score": 0.5}
    booster = xgb.train(params, dtrain, num_boost_round=120)
    config = json.loads(booster.save_config())
    base_score = float(config["learner"]["learner_model_param"]["base_score"])
    trees = [json.loads(t) for t in booster.get_dump(dump_format="json")]
    write_json(os.path.join(ROOT, "models", "EstimateComplexityML", "complexity_model.json"), {
        "objective": params["objective"],
        "base_score": base_score,
        "n_trees": len(trees),
        "feature_names": names,
        "trees": trees,
    })
    fixture_rows = held_rows[:20]
    predictions = booster.predict(xgb.DMatrix(np.array(fixture_rows, dtype=np.float64), feature_names=names))
    return {"feature_names": names,
            "rows": [{"features": r, "prediction": float(p)} for r, p in zip(fixture_rows, predictions)]}


def write_neutral_ranker(work):
    with open(os.path.join(work, "ranker_features.json"), encoding="utf-8") as f:
        names = json.load(f)
    out = os.path.join(ROOT, "models", "BehaviorBonus")
    write_json(os.path.join(out, "router_ranker_model.json"), {
        "model_type": "xgboost",
        "objective": "reg:squarederror",
        "base_score": 0,
        "n_trees": 0,
        "n_features": len(names),
        "feature_names": names,
        "trees": [],
    }, indent=1)
    categorical = [n for n in names if n.startswith("cat_") and n not in ("cat_model_win_rate", "cat_model_count")]
    families = [n for n in names if n.startswith("fam_")]
    write_json(os.path.join(out, "router_ranker_feature_config.json"), {
        "categorical_features": {"category": [n[len("cat_"):] for n in categorical],
                                 "family": [n[len("fam_"):] for n in families]},
        "numerical_features": [n for n in names if n not in categorical and n not in families],
        "one_hot_encoded": {"category": categorical, "family": families},
        "feature_order": names,
        "feature_count": len(names),
    }, indent=1)


def main():
    command = sys.argv[1] if len(sys.argv) > 1 else ""
    if command == "check":
        read_prompts(LABELLED)
        read_prompts(HELDOUT)
    elif command == "fasttext-input":
        for r in read_prompts(LABELLED):
            sys.stdout.write(f"__label__{r['category']} {one_line(r['prompt'])}\n")
    elif command == "models" and len(sys.argv) == 3:
        work = sys.argv[2]
        train, heldout = read_prompts(LABELLED), read_prompts(HELDOUT)
        legacy = train_legacy(train, heldout)
        regressor = train_complexity(train, work)
        write_neutral_ranker(work)
        fixtures = os.path.join(TRAINING, "fixtures")
        write_json(os.path.join(fixtures, "legacy_probabilities.json"), legacy, indent=1)
        write_json(os.path.join(fixtures, "complexity_predictions.json"), regressor, indent=1)
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
