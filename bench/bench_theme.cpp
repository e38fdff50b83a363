// Theme matrix build, clone and concept search over realistic article sets.
// Goal: 2,000 articles build in under 200 ms, growing linearly.

#include "evidence/concept_query.h"
#include "evidence/theme_matrix_service.h"

#include <QRandomGenerator>
#include <QStringList>

#include <benchmark/benchmark.h>

using namespace pelorin;

namespace {

// Sixteen theory names; each article takes two to four of them, and repeats are possible.
const QStringList THEORIES {QStringLiteral("Technology acceptance model"), QStringLiteral("Social capital theory"),
    QStringLiteral("Institutional theory"), QStringLiteral("Resource-based view"),
    QStringLiteral("Diffusion of innovations"), QStringLiteral("Theory of planned behaviour"),
    QStringLiteral("Stakeholder theory"), QStringLiteral("Agency theory"), QStringLiteral("Dynamic capabilities"),
    QStringLiteral("Self-determination theory"), QStringLiteral("Transaction cost economics"),
    QStringLiteral("Social exchange theory"), QStringLiteral("Protection motivation theory"),
    QStringLiteral("Legitimacy theory"), QStringLiteral("Sensemaking"), QStringLiteral("Structuration theory")};

// With NOUNS (18 entries each) this yields 324 two-word construct phrases, such as "Digital
// trust".
const QStringList ADJECTIVES {QStringLiteral("Perceived"), QStringLiteral("Organisational"), QStringLiteral("Digital"),
    QStringLiteral("Social"), QStringLiteral("Environmental"), QStringLiteral("Managerial"), QStringLiteral("Customer"),
    QStringLiteral("Employee"), QStringLiteral("Institutional"), QStringLiteral("Financial"),
    QStringLiteral("Strategic"), QStringLiteral("Collective"), QStringLiteral("Regulatory"), QStringLiteral("Cultural"),
    QStringLiteral("Psychological"), QStringLiteral("Supply chain"), QStringLiteral("Knowledge"),
    QStringLiteral("Platform")};

const QStringList NOUNS {QStringLiteral("trust"), QStringLiteral("risk"), QStringLiteral("usefulness"),
    QStringLiteral("capability"), QStringLiteral("legitimacy"), QStringLiteral("resilience"),
    QStringLiteral("engagement"), QStringLiteral("performance"), QStringLiteral("satisfaction"),
    QStringLiteral("innovation"), QStringLiteral("commitment"), QStringLiteral("transparency"),
    QStringLiteral("adoption"), QStringLiteral("learning"), QStringLiteral("climate"), QStringLiteral("readiness"),
    QStringLiteral("identity"), QStringLiteral("pressure")};

// The index from bounded runs from 0 to size - 1, so the list must not be empty.
QString pick(QRandomGenerator &rng, const QStringList &list)
{
    return list.at(rng.bounded(int(list.size())));
}

QString construct(QRandomGenerator &rng)
{
    return pick(rng, ADJECTIVES) + QLatin1Char(' ') + pick(rng, NOUNS);
}

// c1 and c2 appear in both research_gap and research_problem, and c1 again in key_findings, so the
// same phrase recurs across one article's fields.
ArticleDTO make_article(QRandomGenerator &rng, qint64 id)
{
    ArticleDTO a;
    a.id = id;
    // The year comes from the id without a draw: 1990 + id % 35 spans 1990 to 2024, so id 36 gives
    // 1991.
    a.citation = QStringLiteral("Author%1, A.: %2: A study of %3").arg(id).arg(1990 + id % 35).arg(construct(rng));

    QStringList theories;
    // n is computed once at loop start, giving 2 to 4 theories here and 3 to 6 constructs below.
    for (int i = 0, n = 2 + rng.bounded(3); i < n; ++i)
        theories.append(pick(rng, THEORIES));
    a.theories_frameworks = theories.join(QStringLiteral("; "));

    QStringList constructs;
    for (int i = 0, n = 3 + rng.bounded(4); i < n; ++i)
        constructs.append(construct(rng));
    // Constructs are joined with ", ", while theories use "; ".
    a.key_constructs_concepts = constructs.join(QStringLiteral(", "));

    // These are lower-cased and reused below, unlike the capitalised phrases added at the end of
    // research_gap and research_problem.
    const QString c1 = construct(rng).toLower();
    const QString c2 = construct(rng).toLower();
    a.research_gap = QStringLiteral("The authors identify limited evidence on how %1 shapes %2 in small firms. "
                                    "Longitudinal designs are rare.\n%3; %4")
                         .arg(c1, c2, construct(rng), construct(rng));
    a.research_problem
        = QStringLiteral("How does %1 affect %2 among employees of public agencies?\n%3").arg(c1, c2, construct(rng));
    // The arg calls fill the lowest placeholders first. The respondent count (200 to 999) takes
    // %1, and the first and last constructs take %2 and %3. The beta digits (10 to 89) take %4,
    // and the first theory and c1 take %5 and %6.
    a.key_findings
        = QStringLiteral("A survey of %1 respondents, analysed with structural equation modelling, shows that %2 "
                         "strengthens %3 (beta = 0.%4). %5 moderated the effect, while %6 had no significant "
                         "influence on outcomes over the two-year period.")
              .arg(200 + rng.bounded(800))
              .arg(constructs.first().toLower(), constructs.last().toLower())
              .arg(10 + rng.bounded(80))
              .arg(theories.first(), c1);
    return a;
}

QList<ArticleDTO> make_articles(int n)
{
    // A fixed seed makes each call with the same n return the same articles, with ids 1 to n.
    QRandomGenerator rng(20240611u);
    QList<ArticleDTO> articles;
    articles.reserve(n);
    for (int i = 0; i < n; ++i)
        articles.append(make_article(rng, i + 1));
    return articles;
}

void BM_BuildThemeMatrix(benchmark::State &state)
{
    const QList<ArticleDTO> articles = make_articles(int(state.range(0)));
    qsizetype themes = 0;
    for (auto _ : state) {
        // Only the build is timed, because the articles are generated before the loop; themes
        // keeps the count from the last iteration for the counter.
        const ThemeMatrix m = build_theme_matrix(articles, {.snippet_max_len = 80});
        themes = m.themes.size();
        benchmark::DoNotOptimize(m);
    }
    state.counters["themes"] = double(themes);
    // Feeds the oN fit requested in the registration below.
    state.SetComplexityN(state.range(0));
}
BENCHMARK(BM_BuildThemeMatrix)
    ->Arg(250)
    ->Arg(500)
    ->Arg(1000)
    ->Arg(2000)
    ->Unit(benchmark::kMillisecond)
    ->Complexity(benchmark::oN);

void BM_CloneThemeMatrix(benchmark::State &state)
{
    // The 2,000-article matrix and its reversed theme order are built once, so each iteration
    // times only clone_theme_matrix.
    const ThemeMatrix m = build_theme_matrix(make_articles(2000), {.snippet_max_len = 80});
    QList<ThemeRow> reordered = m.themes;
    std::reverse(reordered.begin(), reordered.end());
    for (auto _ : state)
        benchmark::DoNotOptimize(clone_theme_matrix(m, reordered));
}
BENCHMARK(BM_CloneThemeMatrix)->Unit(benchmark::kMillisecond);

// A search as the table model runs it: every fixed text and every cell snippet.
void BM_ConceptSearchOverCells(benchmark::State &state)
{
    const ThemeMatrix m = build_theme_matrix(make_articles(2000), {.snippet_max_len = 80});
    // Parsed once, outside the loop, so only evaluation is measured.
    const ParsedConceptQuery query = parse_concept_query(QStringLiteral("trust and risk or \"supply chain\" or 2"));
    for (auto _ : state) {
        int matches = 0;
        for (const ThemeRow &row : m.themes) {
            // Each theme contributes three texts: its label, its article count written as digits,
            // and its primary category. matched is added as 0 or 1.
            for (const QString &text : {row.label, QString::number(row.article_count), row.primary_category})
                matches += evaluate_concept_query(text, query).matched;
        }
        // Then one snippet per evidence_index entry, so the work grows with both the theme count
        // and the cell count.
        for (const ThemeEvidenceSummary &cell : m.evidence_index)
            matches += evaluate_concept_query(cell.first_snippet, query).matched;
        benchmark::DoNotOptimize(matches);
    }
}
BENCHMARK(BM_ConceptSearchOverCells)->Unit(benchmark::kMillisecond);

} // namespace

// A plain benchmark main with no application object, unlike the window benchmarks.
BENCHMARK_MAIN();
