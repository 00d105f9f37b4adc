#pragma once
// The report's numbered lines under their files: a two-level model over
// ResultsModel for View > "Group by File". Each top-level row is one file
// (its rows in the report are consecutive: a search hands a file's rows over
// together), shown with its count of lines; its children are those rows, with
// their line number and text.
//
// It follows the results model as rows arrive (appended in batches) and goes
// back to nothing when the model is cleared; it reads only the model's public
// interface. UI thread only.
#include <QAbstractItemModel>

#include <cstdint>
#include <vector>

class ResultsModel;

class GroupedResults : public QAbstractItemModel {
    Q_OBJECT
  public:
    enum Column : int { kWhere = 0, kText = 1 };

    explicit GroupedResults(ResultsModel* source, QObject* parent = nullptr);

    // Follows the results model only while its view is shown: a tree no one
    // sees costs nothing while rows arrive. Turning it on builds it afresh.
    void SetActive(bool active);

    QModelIndex index(int row, int column, const QModelIndex& parent = {}) const override;
    QModelIndex parent(const QModelIndex& child) const override;
    int rowCount(const QModelIndex& parent = {}) const override;
    int columnCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // The results' check boxes: a line's own, and a file's for all its lines.
    Qt::ItemFlags flags(const QModelIndex& index) const override;
    bool setData(const QModelIndex& index, const QVariant& value, int role) override;

    // The report row an index stands for: a line's own row, a file's first
    // row; -1 for none.
    int SourceRow(const QModelIndex& index) const;
    // The index of a report row: its line under its file.
    QModelIndex FromSourceRow(int row) const;
    bool IsFile(const QModelIndex& index) const;

  private:
    struct Group {
        int first = 0;  // the file's first report row
        int count = 0;  // its rows
    };
    void Append(int first, int last);
    void Rebuild();
    int GroupOf(int sourceRow) const;

    ResultsModel* m_source;
    bool m_active = false;
    QList<QMetaObject::Connection> m_connections;
    std::vector<Group> m_groups;
};
