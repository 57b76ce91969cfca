#pragma once

#include <QWidget>
#include <utility>

class QAction;
class QFrame;
class QKeyEvent;
class QMenu;
class QToolBar;
class QToolButton;

// Base of the data windows: title, a tool bar at the top and the client area below it.
class TF_Global_Form5 : public QWidget {
    Q_OBJECT
public:
    explicit TF_Global_Form5(QWidget *parent = nullptr);

    QFrame *Panel_ToolBar;
    QToolBar *ToolBar1;
    // Where a derived window puts its controls.
    QWidget *AreaCliente;
};

// A data window with an exit button and the station's keyboard conventions: Enter moves to the
// next control (in a grid, to the next column, wrapping), Esc closes the window. Derived windows
// that handle these events call the handlers here first. Make derived windows as
// FormInstance<Window> so that their own FormCreate and FormDestroy run (see below).
class TF_Single_Form5 : public TF_Global_Form5 {
    Q_OBJECT
public:
    explicit TF_Single_Form5(QWidget *parent = nullptr);
    ~TF_Single_Form5() override;

    QToolButton *B_Sair;
    QMenu *PopupMenu1;
    QAction *Sair1;

protected:
    // FormCreate runs once every constructor is done, FormDestroy before any destructor starts:
    // FormInstance calls them. A window made without it runs FormCreate when first shown.
    virtual void FormCreate();
    // True when the key was handled (and is not passed on).
    virtual bool FormKeyPress(QKeyEvent *event);
    virtual void FormShow();
    virtual void FormDestroy();
    virtual void B_SairClick();
    virtual void Sair1Click();

    bool eventFilter(QObject *watched, QEvent *event) override;
    void showEvent(QShowEvent *event) override;

    void runFormCreate();
    void runFormDestroy();

private:
    bool m_created = false;
    bool m_destroyed = false;
};

// A data window whose creation and destruction handlers are its own: a virtual call from the base
// class's constructor or destructor would reach only the base class's handler.
template <class Window> class FormInstance final : public Window {
public:
    template <class... Args> explicit FormInstance(Args &&...args) : Window(std::forward<Args>(args)...) {
        this->runFormCreate();
    }
    ~FormInstance() override { this->runFormDestroy(); }
};
