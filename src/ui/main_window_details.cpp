// Details view of one article and the callbacks handed to the evidence views.
#include "main_window.h"

#include <QModelIndex>

namespace pelorin {

void PelorinApp::on_db_item_double_clicked(const QModelIndex &index)
{
    Q_UNUSED(index);
}

QList<JournalReview> PelorinApp::_get_visible_articles_for_matrix() const
{
    return db_articles();
}

void PelorinApp::_open_article_details_from_matrix(qint64 article_id)
{
    Q_UNUSED(article_id);
}

bool PelorinApp::_open_pdf_from_matrix(qint64 article_id)
{
    Q_UNUSED(article_id);
    return false;
}

void PelorinApp::show_article_details(const ArticleDict &article)
{
    Q_UNUSED(article);
}

} // namespace pelorin
