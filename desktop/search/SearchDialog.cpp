// SPDX-License-Identifier: GPL-3.0-or-later
#include "SearchDialog.h"

#include "DialogUnits.h"
#include "KeyTrace.h"
#include "PageLink.h"
#include "QuerySyntax.h"
#include "EntryActions.h"
#include "StatusText.h"
#include "WideText.h"

#include <QApplication>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QShowEvent>

namespace
{
// The page's template, in dialog units: its size and the places of the keyword box and
// the button.
const QSize kTemplateSize(512, 424);
const QRect kKeywordBoxPlace(7, 7, 280, 14);
const QRect kSearchButtonPlace(291, 7, 50, 14);

// The result view fills the page but for these margins, in pixels.
constexpr int kListMargin = 11;
constexpr int kListTop = 50;

// Widths of the name, folder, size and date columns, in pixels.
constexpr int kColumnWidths[COrvaListModel::ColumnCount] = {200, 500, 80, 160};

} // namespace

CSearchDialog::CSearchDialog(QWidget* owner)
    : QWidget(nullptr), m_owner(owner), m_link(std::make_shared<CPageLink>())
{
    m_link->page = this;
    SetFirstRun(false);
}

CSearchDialog::~CSearchDialog()
{
    // Its thread posts to the page: it ends first.
    m_volumeMonitor.reset();
    {
        std::lock_guard lock(PageLinkLock());
        m_link->page = nullptr;
    }
    OnServiceWindowClosed();
}

bool CSearchDialog::Create(unsigned /*templateId*/, QWidget* parent)
{
    if (m_listResult != nullptr)
        return false;
    setParent(parent);
    hide();
    CreateControls();
    OnInitDialog();
    return true;
}

void CSearchDialog::CreateControls()
{
    setFont(SongDialogFont());
    const QSize baseUnits = DialogBaseUnits(font());
    resize(DialogUnitsToPixels(kTemplateSize, baseUnits));

    m_keywordBox = new QLineEdit(this);
    m_keywordBox->setObjectName(QStringLiteral("keywordBox"));
    m_keywordBox->setGeometry(DialogUnitsToPixels(kKeywordBoxPlace, baseUnits));
    connect(m_keywordBox, &QLineEdit::textChanged, this, &CSearchDialog::OnKeywordChange);
    m_keywordBox->setPlaceholderText(QueryPlaceholderText());
    m_keywordBox->setToolTip(QuerySyntaxHelp());
    m_keywordBox->setContextMenuPolicy(Qt::CustomContextMenu);
    connect(m_keywordBox, &QWidget::customContextMenuRequested, this, &CSearchDialog::OnKeywordBoxContextMenu);
    m_keyTrace = CKeyTrace::FromEnvironment(m_keywordBox);

    m_searchButton = new QPushButton(QStringLiteral("搜索(&S)"), this);
    m_searchButton->setObjectName(QStringLiteral("searchButton"));
    m_searchButton->setGeometry(DialogUnitsToPixels(kSearchButtonPlace, baseUnits));
    m_searchButton->setAutoDefault(false);
    connect(m_searchButton, &QPushButton::clicked, this, &CSearchDialog::OnKeywordChange);

    m_listResult = new COrvaList(this);
    m_listResult->setObjectName(QStringLiteral("resultList"));
    m_listModel = new COrvaListModel(m_listResult);
    m_listResult->setModel(m_listModel);
    // The list shows file names as the rest of the desktop does, not in the page's font.
    m_listResult->setFont(QApplication::font());
    m_listResult->horizontalHeader()->setSectionResizeMode(COrvaListModel::ColumnPath, QHeaderView::Stretch);
    connect(m_listResult, &QAbstractItemView::doubleClicked, this, &CSearchDialog::OnItemDblClk);
    // A new sort orders the rows shown now; before the first build there are none, and
    // the first answer is sorted anyway.
    connect(m_listResult, &COrvaList::sortChanged, this, [this] {
        if (m_bBuilt)
            QueryAgain();
    });
    connect(m_listResult, &QWidget::customContextMenuRequested, this, &CSearchDialog::OnListContextMenu);
    m_addImageButton = new QPushButton(tr("添加磁盘映像或分区…"), m_listResult->viewport());
    m_addImageButton->setObjectName(QStringLiteral("addImageButton"));
    m_addImageButton->hide();
    connect(m_addImageButton, &QPushButton::clicked, this, &CSearchDialog::OnAddDiskImage);
    m_keywordBox->installEventFilter(this);
    m_listResult->installEventFilter(this);
    for (const QKeySequence& keys : {QKeySequence(Qt::CTRL | Qt::Key_F), QKeySequence(Qt::CTRL | Qt::Key_L)})
        connect(new QShortcut(keys, this), &QShortcut::activated, this, &CSearchDialog::FocusKeywordBox);
    connect(new QShortcut(QKeySequence(Qt::Key_F5), this), &QShortcut::activated, this,
            &CSearchDialog::ReindexOnRequest);

    setTabOrder(m_keywordBox, m_searchButton);
    setTabOrder(m_searchButton, m_listResult);
}

// The box's own menu, and the switch between the search language and plain matching;
// the switch answers the text again at once.
void CSearchDialog::OnKeywordBoxContextMenu(const QPoint& position)
{
    std::unique_ptr<QMenu> menu(m_keywordBox->createStandardContextMenu());
    menu->addSeparator();
    QAction* plain = menu->addAction(tr("按原样匹配（不用搜索语法）"));
    plain->setObjectName(QStringLiteral("plainKeywordAction"));
    plain->setCheckable(true);
    plain->setChecked(PlainKeywordSetting());
    connect(plain, &QAction::toggled, this,
            [this](bool checked)
            {
                SetPlainKeywordSetting(checked);
                QueryAgain();
            });
    QAction* reindex = menu->addAction(tr("重新索引") + u'\t' + QKeySequence(Qt::Key_F5).toString());
    reindex->setObjectName(QStringLiteral("reindexAction"));
    connect(reindex, &QAction::triggered, this, &CSearchDialog::ReindexOnRequest);
    menu->exec(m_keywordBox->mapToGlobal(position));
}

void CSearchDialog::OnInitDialog()
{
    m_pStatusWnd = parentWidget() != nullptr ? parentWidget()->window() : m_owner;
    for (int column = 0; column < COrvaListModel::ColumnCount; ++column)
        m_listResult->setColumnWidth(column, kColumnWidths[column]);
    OnSize(width(), height());
    FocusKeywordBox();
}

void CSearchDialog::FocusKeywordBox()
{
    m_keywordBox->setFocus(Qt::ShortcutFocusReason);
    m_keywordBox->selectAll();
}

void CSearchDialog::paintEvent(QPaintEvent* /*event*/)
{
    // The loading runs inside the first paint, so the window shows with its volumes
    // registered; the flag is cleared first so that a paint nested in the loading
    // cannot start it twice.
    if (m_bFirstPaint)
    {
        m_bFirstPaint = false;
        LoadVolumesAndBuild();
    }
    // The window colour rather than the dialog colour; the controls keep their own.
    QPainter painter(this);
    painter.fillRect(rect(), palette().color(QPalette::Base));
}

// Back on this page (its tab chosen again), typing goes to the keyword box. A window
// coming back from the taskbar keeps the focus where it was.
void CSearchDialog::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        FocusKeywordBox();
}

void CSearchDialog::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    OnSize(width(), height());
}

void CSearchDialog::OnSize(int width, int height)
{
    if (m_listResult == nullptr)
        return;
    m_listResult->setGeometry(kListMargin, kListTop, (width - kListMargin) - kListMargin,
                              (height - kListMargin) - kListTop);
    PlaceAddImageButton();
}

void CSearchDialog::keyPressEvent(QKeyEvent* event)
{
    // Enter and Esc reach the page from any of its controls that leaves them alone. They
    // must not fall through to the main window, whose dialog handling would close it.
    switch (event->key())
    {
    case Qt::Key_Return:
    case Qt::Key_Enter:
        OnKeywordChange();
        event->accept();
        return;
    case Qt::Key_Escape:
        event->accept();
        return;
    default:
        QWidget::keyPressEvent(event);
    }
}

QVariant CSearchDialog::OnGetDispInfo(int item, int column, int role) const
{
    return m_listModel->data(m_listModel->index(item, column), role);
}

void CSearchDialog::OnItemDblClk(const QModelIndex& index)
{
    const QString fullPath = index.data(COrvaListModel::FullPathRole).toString();
    // No path: the row is not on offer right now (a query is replacing the results).
    if (!fullPath.isEmpty())
        OpenEntry(fullPath);
}

void CSearchDialog::SetStatusText(const QString& text)
{
    SendStatusText(m_pStatusWnd, text);
    if (m_keyTrace)
        m_keyTrace->StatusShown(text);
}

QString CSearchDialog::ReadKeyword() const
{
    return m_keywordBox->text().left(kKeywordLength);
}
