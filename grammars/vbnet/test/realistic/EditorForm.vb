Public Class EditorForm

    Private _dirty As Boolean

    Private Sub EditorForm_Load(sender As Object, e As EventArgs) Handles MyBase.Load
        AddHandler txtSpan.TextChanged, Sub() _dirty = True
        AddHandler Me.FormClosed, Sub() If _dirty Then SaveDraft() Else DiscardDraft()
        AddHandler btnCalculate.Click, Sub(s, a) If txtSpan.Text = "" Then MessageBox.Show("Span?") Else Calculate()
        Dim ok = Function(x As Double) x > 0
        Dim pick = Function(a As Integer, b As Integer) If(a > b, a, b)
        ResultsGrid.Rows.Cast(Of DataGridViewRow).ToList().ForEach(Sub(r) r.Selected = False)
        Me.BeginInvoke(Sub() If Visible Then Refresh())
    End Sub

    Private Sub Calculate()
        If _dirty Then SaveDraft() Else Try
                RunSolver()
            Catch ex As Exception
                MessageBox.Show(ex.Message)
            End Try
        If Not _dirty Then Return
    End Sub

    Private Sub SaveDraft()
        Dim row = ResultsGrid.Rows(0)
        row.Cells!Span.Value = txtSpan.Text
    End Sub

    Private Sub DiscardDraft()
        _dirty = False
    End Sub

    Private Sub RunSolver()
        Dim result = Numerics.Solve(New Double(,) {{1, 0}, {0, 1}}, New Double() {1, 2})
        ResultsGrid.DataSource = result
    End Sub

End Class
